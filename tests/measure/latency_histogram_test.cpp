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
        EXPECT_NEAR(h.QuantileMs(q), 10.0 * q, 10.0 * q / 1000) << q;
    }
}

// HdrHistogram's layout for 3 digits: exact below 2,048 ns, then 1,024 steps per power of two,
// each value inside the bucket its index names, and no bucket wider than a thousandth.
TEST(LatencyHistogram, IndexesAreHdrHistogramsForThreeDigits) {
    struct Case {
        std::uint64_t ns;
        std::size_t index;
    };
    const Case known[] = {{0, 0},       {1, 1},
                          {1023, 1023}, {1024, 1024},
                          {2047, 2047}, {2048, 2048},
                          {2049, 2048}, {4095, 3071},
                          {4096, 3072}, {LatencyHistogram::kHighestNs, 33420}};
    for (const Case& c : known) {
        EXPECT_EQ(LatencyHistogram::IndexOf(c.ns), c.index) << c.ns;
    }
    EXPECT_LT(LatencyHistogram::IndexOf(LatencyHistogram::kHighestNs),
              LatencyHistogram::kCountsLength);
    for (std::uint64_t ns = 1; ns < LatencyHistogram::kHighestNs; ns = ns * 3 + 7) {
        const auto index = LatencyHistogram::IndexOf(ns);
        const auto low = LatencyHistogram::LowestAt(index);
        const auto high = LatencyHistogram::HighestAt(index);
        EXPECT_LE(low, ns);
        EXPECT_GE(high, ns);
        EXPECT_LE(high - low, ns / 1024) << ns;
        EXPECT_EQ(LatencyHistogram::IndexOf(high + 1), index + 1) << ns;
    }
}

// Copies own their counts; a cleared histogram is empty and counts afresh.
TEST(LatencyHistogram, CopiesAreDeepAndClearEmpties) {
    LatencyHistogram a;
    a.Add(microseconds(5));
    LatencyHistogram b = a;
    b.Add(microseconds(700));
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_DOUBLE_EQ(a.MaxMs(), 0.005);
    a = b;
    b.Clear();
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_EQ(b.QuantileMs(1.0), 0.0);
    b.Add(microseconds(9));
    EXPECT_EQ(b.Count(), 1u);
    EXPECT_DOUBLE_EQ(b.MinMs(), 0.009);
    EXPECT_EQ(b.Saved().buckets.size(), 1u);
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
        {1000, 1000, {{1'000'000, 1}}},                        // no such bucket
        {1000, 1000, {{LatencyHistogram::kCountsLength, 1}}},  // just past the last
        {1000, 2000, {{1, 1}, {1, 1}}},                        // a bucket twice
        {2000, 1000, {{1, 1}, {2, 1}}},                        // min above max
        {1000, 1000, {{1, 0}}},                                // an empty bucket listed
        {5000, 5000, {{1, 1}}},                   // extremes outside the buckets counted
        {1000, 1000, {{1, UINT64_MAX}, {2, 2}}},  // counts that overflow
    };
    for (const State& state : cases) {
        EXPECT_FALSE(LatencyHistogram::Restored(state)) << state.minNs;
    }
}

}  // namespace
}  // namespace zdv
