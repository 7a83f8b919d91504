#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/capacity_search.h"
#include "cli/comparison.h"
#include "cli/saved_run.h"
#include "cli/tally.h"
#include "compose/text8.h"

namespace zdv::cli {

// A load run as one page to look at: its parameters, outcomes and return codes, p50 and p99 per
// second, and the percentile distribution on HdrHistogram's log scale. Self-contained: inline
// SVG and style, nothing fetched from anywhere, no script.
// With a comparison, it also shows the comparison's table and draws the baseline's percentile
// curve beside the run's.
std::string LoadReportHtml(const LoadSummary& summary,
                           const std::vector<std::pair<std::string, std::string>>& parameters,
                           const Text8Codec& codec, const Comparison* comparison = nullptr);

// `zdv-notify compare` as one page: the comparison's table and verdict, both runs' parameters
// and totals side by side, and both percentile curves on one chart.
std::string ComparisonReportHtml(const SavedRun& baseline, const SavedRun& candidate,
                                 const Comparison& comparison);

// A capacity search as one page: its steps (rate asked and reached, the thresholds' values, held
// or not), the capacity found, and latency (p50, p99) against the rate asked.
std::string CapacityReportHtml(const CapacityResult& result, const CapacitySettings& settings,
                               const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace zdv::cli
