/*
 * Joins the files that the workers of one run saved, either as whole runs or as interval logs,
 * into one result of the same kind. Both merges go the same way: CheckWorkerSet first makes sure
 * that the files belong together, then the totals are tested for overflow, and only then are
 * figures added. Each worker's seconds count from its own start, so they are shifted onto the
 * earliest start before they are added up. Input that does not fit is answered with an error text
 * naming the file or the worker, and no partial result is returned.
 */
#include "cli/merge.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/number_range.h"

namespace zdv::cli {
namespace {

using Failed = Unexpected<std::string>;

std::string WorkerText(const WorkerMark& m) {
    return "worker " + std::to_string(m.index) + " of " + std::to_string(m.of) +
           (m.runId.empty() ? "" : " of run \"" + m.runId + "\"");
}

// How many whole seconds after the earliest start a worker started, to the nearest: workers
// launched together share their seconds.
std::int64_t SecondsAfter(double start, double earliest) {
    // With the earliest start at 100.0, a start at 100.4 gives 0 and one at 100.6 gives 1.
    return std::llround(start - earliest);
}

// A key that the target lacks starts at zero, so a code seen by one worker only is carried over as
// it is.
template <typename Map>
void AddCounts(Map& into, const Map& from) {
    for (const auto& [key, n] : from) {
        into[key] += n;
    }
}

void AddSecond(TimelineSecond& into, const TimelineSecond& from) {
    into.cycles += from.cycles;
    into.failures += from.failures;
    AddCounts(into.codes, from.codes);
    // A latency that cannot be restored is added as an empty histogram; the second's cycles,
    // failures and codes count all the same.
    AddLatency(into, LatencyHistogram::Restored(from.latency).value_or(LatencyHistogram{}));
}

// Adds the steps by position. The first run finds empty names and sets them; each later one must
// bring the same name at the same place. The caller has already compared the numbers of steps, so
// the resize never drops one. The 0 returned only means success.
Expected<int, std::string> AddSteps(LoadSummary& into, const LoadSummary& from,
                                    const std::string& path) {
    into.steps.resize(from.steps.size());
    for (std::size_t i = 0; i < from.steps.size(); ++i) {
        StepFigures& step = into.steps[i];
        if (!step.name.empty() && step.name != from.steps[i].name) {
            return Failed{path + ": step " + std::to_string(i + 1) + " is \"" + from.steps[i].name +
                          "\", not \"" + step.name + "\""};
        }
        step.name = from.steps[i].name;
        step.runs += from.steps[i].runs;
        step.failures += from.steps[i].failures;
        step.latency.Merge(from.steps[i].latency);
    }
    return 0;
}

// Adds what can be summed or joined whatever the workers' starts were. The start, the length, the
// rate, the steps and the timeline are left to MergeSavedRuns. Of the texts, the first one that is
// not empty stays, in the order of the files.
void AddRun(LoadSummary& into, const LoadSummary& from) {
    into.cycles += from.cycles;
    into.failures += from.failures;
    into.passes += from.passes;
    into.lateStarts += from.lateStarts;
    AddCounts(into.outcomes, from.outcomes);
    AddCounts(into.codes, from.codes);
    AddCounts(into.descriptionCounts, from.descriptionCounts);
    into.connect.Merge(from.connect);
    into.handshake.Merge(from.handshake);
    into.cycle.Merge(from.cycle);
    into.service.Merge(from.service);
    into.interrupted = into.interrupted || from.interrupted;
    into.rowsUsedUp = into.rowsUsedUp || from.rowsUsedUp;
    if (into.abortedBy.empty()) {
        into.abortedBy = from.abortedBy;
    }
    if (into.refusedWhy.empty()) {
        into.refusedWhy = from.refusedWhy;
    }
}

}  // namespace

// Every file is compared with the first one, so all must state the same number of workers and the
// same run. Returns that number, or the first mismatch found.
Expected<int, std::string> CheckWorkerSet(const std::vector<WorkerFile>& files) {
    if (files.empty()) {
        return Failed{std::string("no files to merge")};
    }
    const WorkerMark& first = files.front().mark;
    std::map<int, const std::string*> seen;
    for (const WorkerFile& f : files) {
        if (f.mark.of != first.of || f.mark.runId != first.runId) {
            return Failed{f.path + ": " + WorkerText(f.mark) + ", but " + files.front().path +
                          " is " + WorkerText(first)};
        }
        // emplace leaves an entry that is already there untouched, so on a repeated index the
        // iterator still leads to the earlier file, which the message names.
        const auto [at, added] = seen.emplace(f.mark.index, &f.path);
        if (!added) {
            return Failed{f.path + ": " + WorkerText(f.mark) + " again (" + *at->second +
                          " is that worker too)"};
        }
    }
    // Indexes count from 0: with files of workers 0 and 2 of 3, the loop stops at 1 and reports
    // that worker as missing, with 2 files given.
    for (int i = 0; i < first.of; ++i) {
        if (!seen.contains(i)) {
            return Failed{WorkerText({i, first.of, first.runId}) + " is missing (" +
                          std::to_string(files.size()) + " files given)"};
        }
    }
    return first.of;
}

Expected<SavedRun, std::string> MergeSavedRuns(const std::vector<SavedRun>& runs) {
    std::vector<WorkerFile> files;
    files.reserve(runs.size());
    for (const SavedRun& r : runs) {
        files.push_back({r.path, {r.workerIndex, r.workers, r.runId}});
    }
    // Has to come before any use of front(), since this check is also what turns away an empty
    // list.
    if (auto set = CheckWorkerSet(files); !set) {
        return Failed{set.error()};
    }
    double earliest = runs.front().summary.startedEpochS;
    double latest = earliest;
    // Each run's counts are parts of its cycles: while the cycles add up, so does every sum.
    std::uint64_t cycles = 0;
    for (const SavedRun& r : runs) {
        // The sum is tested before it is kept, and this loop goes through all runs before the
        // first figure is added.
        const auto sum = CountSum(cycles, r.summary.cycles);
        if (!sum) {
            return Failed{r.path + ": " + std::to_string(r.summary.cycles) +
                          " cycles, with the other workers', are more than a count holds"};
        }
        cycles = *sum;
        if (r.flows != runs.front().flows) {
            return Failed{r.path + ": a scenario under load merged with a load without one"};
        }
        // AddSteps relies on equal numbers of steps, as it resizes the merged list to that of each
        // run.
        if (r.summary.steps.size() != runs.front().summary.steps.size()) {
            return Failed{r.path + ": a scenario of other steps than the other workers'"};
        }
        earliest = std::min(earliest, r.summary.startedEpochS);
        // The merged run lasts from the first start to the last end: 10 seconds from 100 and 10
        // seconds from 102 give 112 - 100 = 12 seconds, not 20.
        latest = std::max(latest, r.summary.startedEpochS + r.summary.seconds);
    }
    // What describes the run rather than measures it is taken from the first file given; the
    // parameters gain an entry that lists the merged files.
    SavedRun merged;
    merged.version = runs.front().version;
    merged.savedAt = runs.front().savedAt;
    merged.flows = runs.front().flows;
    merged.runId = runs.front().runId;
    merged.parameters = runs.front().parameters;
    std::string from;
    for (const SavedRun& r : runs) {
        from += (from.empty() ? "" : ", ") + r.path;
    }
    merged.parameters.emplace_back("merged", std::to_string(runs.size()) + " workers: " + from);
    LoadSummary& s = merged.summary;
    s.startedEpochS = earliest;
    s.seconds = latest - earliest;
    // Keyed by the second on the common time line, so workers that overlap meet in one entry and
    // the entries come out in order of time.
    std::map<std::int64_t, TimelineSecond> seconds;
    bool everyRate = true;
    double rate = 0;
    for (const SavedRun& r : runs) {
        AddRun(s, r.summary);
        if (auto steps = AddSteps(s, r.summary, r.path); !steps) {
            return Failed{steps.error()};
        }
        // The rates add up to the run's rate only if every worker had one: 50 and 50 give 100, but
        // a single worker without a rate leaves the merged run without one.
        everyRate = everyRate && r.summary.rateAsked.has_value();
        rate += r.summary.rateAsked.value_or(0);
        const std::int64_t shift = SecondsAfter(r.summary.startedEpochS, earliest);
        for (const TimelineSecond& t : r.summary.timeline) {
            // Second 3 of a worker that started 2 seconds after the earliest lands in second 5.
            TimelineSecond& into = seconds[t.second + shift];
            into.second = t.second + shift;
            AddSecond(into, t);
        }
    }
    if (everyRate) {
        s.rateAsked = rate;
    }
    for (auto& [second, t] : seconds) {
        s.timeline.push_back(std::move(t));
    }
    return merged;
}

Expected<IntervalLog, std::string> MergeIntervalLogs(
    const std::vector<std::pair<std::string, IntervalLog>>& logs) {
    std::vector<WorkerFile> files;
    files.reserve(logs.size());
    for (const auto& [path, log] : logs) {
        files.push_back({path, {log.workerIndex, log.workers, log.runId}});
    }
    if (auto set = CheckWorkerSet(files); !set) {
        return Failed{set.error()};
    }
    IntervalLog merged;
    merged.runId = logs.front().second.runId;
    merged.startEpochS = logs.front().second.startEpochS;
    // The earliest start must be final before any interval is placed, because every shift is
    // measured from it.
    for (const auto& [path, log] : logs) {
        merged.startEpochS = std::min(merged.startEpochS, log.startEpochS);
    }
    std::map<std::int64_t, IntervalLog::Interval> seconds;
    std::uint64_t counted = 0;
    for (const auto& [path, log] : logs) {
        // All logs are counted in a pass of their own, so an overflow is reported before any
        // histogram is merged.
        for (const IntervalLog::Interval& i : log.intervals) {
            const auto sum = CountSum(counted, i.latency.Count());
            if (!sum) {
                return Failed{path +
                              ": latencies that, with the other workers', are more than a "
                              "count holds"};
            }
            counted = *sum;
        }
    }
    for (const auto& [path, log] : logs) {
        const std::int64_t shift = SecondsAfter(log.startEpochS, merged.startEpochS);
        for (const IntervalLog::Interval& i : log.intervals) {
            // An interval belongs to the whole second it starts in: a start at 4.02 with a shift
            // of 1 goes to second 5. The merged interval then starts at 5 exactly.
            const auto second = static_cast<std::int64_t>(std::floor(i.startS)) + shift;
            IntervalLog::Interval& into = seconds[second];
            into.startS = static_cast<double>(second);
            // Intervals that share a second run side by side, so the longest length is kept and
            // not their sum.
            into.lengthS = std::max(into.lengthS, i.lengthS);
            into.latency.Merge(i.latency);
        }
    }
    for (auto& [second, interval] : seconds) {
        merged.intervals.push_back(std::move(interval));
    }
    return merged;
}

}  // namespace zdv::cli
