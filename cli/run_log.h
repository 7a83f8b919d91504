#pragma once

#include <string>

#include "cli/tally.h"
#include "measure/interval_log.h"

namespace zdv::cli {

// Which worker of which run wrote a file (--workers, --worker-index, --run-id).
struct WorkerMark {
    int index = 0;
    int of = 1;
    std::string runId;
};

// A run's latency second by second, as an interval log: one interval per second of its
// timeline, the last as long as the run lasted into it.
IntervalLog IntervalLogOf(const LoadSummary& s, const WorkerMark& worker);

// What an interval log tells of a run: its cycles' latency, overall and per second, its start and
// length. Outcomes and codes it does not hold.
LoadSummary SummaryOfLog(const IntervalLog& log);

}  // namespace zdv::cli
