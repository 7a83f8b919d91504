#pragma once

#include <string>

#include "measure/latency_histogram.h"

namespace zdv {

// The latency distribution in the percentile-distribution text that HdrHistogram's tools print
// (.hgrm): value (ms), percentile, total count, 1/(1-percentile), at percentile levels that halve
// the distance to 100 % with five ticks per half, then the mean, deviation, maximum and count.
std::string PercentileDistribution(const LatencyHistogram& h);

}  // namespace zdv
