#pragma once

#include <string>

#include "cli/load_run.h"
#include "compose/text8.h"

namespace zdv::cli {

// The load summary for people (several lines) and for scripts (one JSON object).
std::string SummaryText(const LoadSummary& s);
// Return codes are the server's text in the 8-bit encoding: the JSON carries them as UTF-8, and
// any byte that still is not UTF-8 as U+FFFD, so the output always parses.
std::string SummaryJson(const LoadSummary& s, const Text8Codec& codec);
// The one-line progress display: cycles, rate, errors.
std::string ProgressLine(std::uint64_t cycles, std::uint64_t failures, double seconds);

}  // namespace zdv::cli
