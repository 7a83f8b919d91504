#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "cli/run_log.h"
#include "cli/saved_run.h"
#include "measure/interval_log.h"

namespace zdv::cli {

// Where each file came from and which worker of which run wrote it.
struct WorkerFile {
    std::string path;
    WorkerMark mark;
};

// Whether the files are every worker of one run, once each: the same count of workers and run
// id, every index present and none twice; why not, naming the file (or the worker missing).
Expected<int, std::string> CheckWorkerSet(const std::vector<WorkerFile>& files);

// The workers' saved runs as one run, as if one generator had run it: counts, outcomes and codes
// summed, histograms merged count for count, the timeline aligned by wall-clock second.
Expected<SavedRun, std::string> MergeSavedRuns(const std::vector<SavedRun>& runs);

// The workers' interval logs as one: each second's histograms merged, aligned by wall-clock
// second.
Expected<IntervalLog, std::string> MergeIntervalLogs(
    const std::vector<std::pair<std::string, IntervalLog>>& logs);

}  // namespace zdv::cli
