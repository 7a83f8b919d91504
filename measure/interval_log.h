#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "measure/latency_histogram.h"

namespace zdv {

// A run's latency second by second, as HdrHistogram's interval log (format 1.3) holds it: a
// start time, then one line per interval with its start (seconds after the start time), its
// length, its maximum (ms) and its histogram, compressed.
struct IntervalLog {
    double startEpochS = 0;  // seconds since the epoch
    // Which worker of which run wrote it (a comment HdrHistogram's tools skip).
    int workerIndex = 0;
    int workers = 1;
    std::string runId;
    struct Interval {
        double startS = 0;
        double lengthS = 0;
        LatencyHistogram latency;
    };
    std::vector<Interval> intervals;
};

// The log's text; `loggedWith` names the program in its first comment.
std::string IntervalLogText(const IntervalLog& log, const std::string& loggedWith);

// A log's text read back; why not, naming `path` and the line, when it is no interval log of
// ours or holds a histogram of another layout; its start must be within a year of `nowEpochS`,
// and every number in its range.
Expected<IntervalLog, std::string> ParseIntervalLog(std::string_view text, const std::string& path,
                                                    double nowEpochS);

}  // namespace zdv
