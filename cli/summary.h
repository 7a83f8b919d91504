#pragma once

#include <string>

#include "cli/load_run.h"

namespace zdv::cli {

// The load summary for people (several lines) and for scripts (one JSON object).
std::string SummaryText(const LoadSummary& s);
std::string SummaryJson(const LoadSummary& s);
// The one-line progress display: cycles, rate, errors.
std::string ProgressLine(std::uint64_t cycles, std::uint64_t failures, double seconds);

}  // namespace zdv::cli
