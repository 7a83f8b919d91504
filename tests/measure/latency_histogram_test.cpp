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

// A saved state gives back the same histogram: every quantile, the mean and the extremes.
TEST(LatencyHistogram, ASavedStateRestoresItExactly) {
    LatencyHistogram h;
    for (int i = 0; i < 5000; ++i) {
        h.Add(std::chrono::nanoseconds(1000 + (i * 7919) % 40'000'000));
    }
    const auto back = LatencyHistogram::Restored(h.Saved());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Count(), h.Count());
    for (const double q : {0.0, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        EXPECT_EQ(back->QuantileMs(q), h.QuantileMs(q)) << q;
    }
    EXPECT_EQ(back->MeanMs(), h.MeanMs());
    EXPECT_EQ(back->MinMs(), h.MinMs());
    EXPECT_EQ(back->MaxMs(), h.MaxMs());
    const auto empty = LatencyHistogram::Restored(LatencyHistogram{}.Saved());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Count(), 0u);
}

TEST(LatencyHistogram, AStateThatIsNoHistogramIsRefused) {
    using State = LatencyHistogram::State;
    const State cases[] = {
        {1000, 1000, {{1'000'000, 1}}},           // no such bucket
        {1000, 2000, {{1, 1}, {1, 1}}},           // a bucket twice
        {2000, 1000, {{1, 1}, {2, 1}}},           // min above max
        {1000, 1000, {{1, 0}}},                   // an empty bucket listed
        {5000, 5000, {{1, 1}}},                   // extremes outside the buckets counted
        {1000, 1000, {{1, UINT64_MAX}, {2, 2}}},  // counts that overflow
    };
    for (const State& state : cases) {
        EXPECT_FALSE(LatencyHistogram::Restored(state)) << state.minNs;
    }
}

}  // namespace
}  // namespace zdv
