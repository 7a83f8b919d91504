#include <gtest/gtest.h>

#include "measure/latency_histogram.h"

namespace zdv {
namespace {

using std::chrono::microseconds;

TEST(LatencyHistogram, QuantilesWithinTheBucketPrecision) {
    LatencyHistogram h;
    for (int us = 1; us <= 10000; ++us) {
        h.Add(microseconds(us));
    }
    EXPECT_EQ(h.Count(), 10000u);
    EXPECT_DOUBLE_EQ(h.MinMs(), 0.001);
    EXPECT_DOUBLE_EQ(h.MaxMs(), 10.0);
    for (const double q : {0.5, 0.9, 0.99}) {
        EXPECT_NEAR(h.QuantileMs(q), 10.0 * q, 10.0 * q * 0.016) << q;
    }
}

TEST(LatencyHistogram, MergeAddsAndEmptyGivesZeros) {
    LatencyHistogram a, b, empty;
    a.Add(microseconds(100));
    b.Add(microseconds(300));
    a.Merge(b);
    a.Merge(empty);
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_DOUBLE_EQ(a.MinMs(), 0.1);
    EXPECT_DOUBLE_EQ(a.MaxMs(), 0.3);
    EXPECT_EQ(empty.QuantileMs(0.5), 0.0);
    EXPECT_EQ(empty.MaxMs(), 0.0);
}

TEST(LatencyHistogram, VeryLongDurationsLandInTheLastBucket) {
    LatencyHistogram h;
    h.Add(std::chrono::hours(100));
    EXPECT_EQ(h.Count(), 1u);
    EXPECT_DOUBLE_EQ(h.QuantileMs(1.0), h.MaxMs());
}

}  // namespace
}  // namespace zdv
