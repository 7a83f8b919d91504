#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "cli/tally.h"
#include "compose/text8.h"

namespace zdv::cli {

// A load run kept in a file (--save) to be compared with later ones (--compare, `compare`): its
// parameters, outcomes, codes, timeline and thresholds, and its histograms whole, so that every
// percentile is recomputed exactly.
struct SavedRun {
    std::string path;     // where it was read from
    std::string version;  // of the zdv-notify that saved it
    std::string savedAt;  // UTC, "2026-12-17T06:11:15Z"
    std::vector<std::pair<std::string, std::string>> parameters;
    LoadSummary summary;
    bool flows = false;  // a scenario under load: its rate is of passes
    // A worker's share of a run split over several processes (--workers); 0 of 1 otherwise.
    int workerIndex = 0;
    int workers = 1;
    std::string runId;
};

// The run as a saved file's text. Texts from the server become UTF-8.
std::string SavedRunJson(const SavedRun& run, const Text8Codec& codec);

// A saved file read back; why not, naming the file, when it is no saved run of this format
// (another format or histogram layout included).
Expected<SavedRun, std::string> ReadSavedRun(const std::string& path, const Text8Codec& codec);
// The same for a file's text, read from `path` at `nowEpochS` (its start must be within a year
// of it); every count, time and worker number is held to its range.
Expected<SavedRun, std::string> ParseSavedRun(std::string_view text, const std::string& path,
                                              const Text8Codec& codec, double nowEpochS);

}  // namespace zdv::cli
