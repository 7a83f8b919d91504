#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/tally.h"
#include "compose/text8.h"

namespace zdv::cli {

// A load run as one page to look at: its parameters, outcomes and return codes, p50 and p99 per
// second, and the percentile distribution on HdrHistogram's log scale. Self-contained: inline
// SVG and style, nothing fetched from anywhere, no script.
std::string LoadReportHtml(const LoadSummary& summary,
                           const std::vector<std::pair<std::string, std::string>>& parameters,
                           const Text8Codec& codec);

}  // namespace zdv::cli
