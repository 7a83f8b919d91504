/*
 * Converts between a load run's summary and an interval log, one way for writing a log and the
 * other for reading it. Both directions carry latency as histograms, so counts and percentiles are
 * worked out again from buckets.
 */
#include "cli/run_log.h"

#include <algorithm>
#include <cmath>

namespace zdv::cli {

IntervalLog IntervalLogOf(const LoadSummary& s, const WorkerMark& worker) {
    IntervalLog log;
    log.startEpochS = s.startedEpochS;
    log.workerIndex = worker.index;
    log.workers = worker.of;
    log.runId = worker.runId;
    for (const TimelineSecond& second : s.timeline) {
        const auto start = static_cast<double>(second.second);
        auto latency = LatencyHistogram::Restored(second.latency);
        // A run of 12.4 s gives second 12 a length of 0.4 and the earlier ones 1.0; the floor of
        // 0.001 keeps a length above zero.
        log.intervals.push_back({start, std::clamp(s.seconds - start, 0.001, 1.0),
                                 latency ? std::move(*latency) : LatencyHistogram{}});
    }
    return log;
}

LoadSummary SummaryOfLog(const IntervalLog& log) {
    LoadSummary s;
    s.startedEpochS = log.startEpochS;
    for (const IntervalLog::Interval& i : log.intervals) {
        s.cycle.Merge(i.latency);
        s.seconds = std::max(s.seconds, i.startS + i.lengthS);
        const auto second = static_cast<std::int64_t>(std::floor(i.startS));
        // Neighbouring intervals that start within one second, such as 3.0 and 3.5, share an
        // entry.
        if (s.timeline.empty() || s.timeline.back().second != second) {
            s.timeline.push_back({});
            s.timeline.back().second = second;
        }
        TimelineSecond& t = s.timeline.back();
        t.cycles += i.latency.Count();
        AddLatency(t, i.latency);
    }
    s.cycles = s.cycle.Count();
    s.latencyOnly = true;
    s.service = s.cycle;  // a log holds one latency: the cycle's
    return s;
}

}  // namespace zdv::cli
