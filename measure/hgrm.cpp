/*
 * Prints a histogram as percentile rows followed by a summary. Rows are sampled through
 * LatencyHistogram::At at levels that grow denser towards 100 %, stopping once a row would cover
 * all counts. An empty histogram gets the heading and summary without rows.
 */
#include "measure/hgrm.h"

#include <cmath>
#include <cstdio>

namespace zdv {
namespace {

constexpr int kTicksPerHalfDistance = 5;

// snprintf cuts a line at 159 characters plus the terminator.
std::string Format(const char* pattern, auto... values) {
    char line[160];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

}  // namespace

std::string PercentileDistribution(const LatencyHistogram& h) {
    std::string out =
        Format("%12s %14s %10s %14s\n\n", "Value", "Percentile", "TotalCount", "1/(1-Percentile)");
    if (h.Count() > 0) {
        double percentile = 0;
        // Bounded: the levels pass 1 - 1/count after some 40 halvings at most.
        for (int line = 0; line < 2000; ++line) {
            const LatencyHistogram::Point p = h.At(percentile / 100);
            // The row holding all counts is printed after the loop instead, at 1.0 and without the
            // last column, which would divide by zero there.
            if (p.atOrBelow >= h.Count()) {
                break;
            }
            out += Format("%12.3f %2.12f %10llu %14.2f\n", p.ms, percentile / 100,
                          static_cast<unsigned long long>(p.atOrBelow), 1 / (1 - percentile / 100));
            // Ticks double each time the distance to 100 % halves.
            const double halvings = std::floor(std::log2(100 / (100 - percentile)));
            // From 0 % the step is 100 / (5 * 2) = 10, up to 50 %; there one halving is done and
            // the step becomes 100 / (5 * 4) = 5, then 2.5 from 75 %.
            percentile += 100 / (kTicksPerHalfDistance * std::pow(2.0, halvings + 1));
        }
        out += Format("%12.3f %2.12f %10llu\n", h.MaxMs(), 1.0,
                      static_cast<unsigned long long>(h.Count()));
    }
    out += Format("#[Mean    = %12.3f, StdDeviation   = %12.3f]\n", h.MeanMs(), h.StdDevMs());
    out += Format("#[Max     = %12.3f, Total count    = %12llu]\n", h.MaxMs(),
                  static_cast<unsigned long long>(h.Count()));
    out += Format("#[Buckets = %12d, SubBuckets     = %12d]\n", LatencyHistogram::kBucketCount,
                  LatencyHistogram::kSubBucketCount);
    return out;
}

}  // namespace zdv
