#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zdv {

// Durations from 1 µs to some hours in log-linear buckets (64 per power of two, so a
// quantile is off by at most 1.6 %), in fixed memory however long the run.
class LatencyHistogram {
  public:
    void Add(std::chrono::nanoseconds d);
    void Merge(const LatencyHistogram& other);
    std::uint64_t Count() const { return m_count; }
    // In milliseconds; 0 when empty. `q` in [0, 1].
    double QuantileMs(double q) const;
    // The value at quantile `q` and how many values lie at or below it.
    struct Point {
        double ms = 0;
        std::uint64_t atOrBelow = 0;
    };
    Point At(double q) const;
    double MeanMs() const;
    double StdDevMs() const;
    double MinMs() const;
    double MaxMs() const;

    // Its whole state as numbers, so that a saved run's percentiles are recomputed exactly: the
    // buckets that hold any value, by index, and the extremes. `kLayout` names the bucket layout,
    // which a reader must match.
    static constexpr const char* kLayout = "log-linear: 64 sub-buckets per power of two, us";
    struct State {
        std::uint64_t minNs = 0;
        std::uint64_t maxNs = 0;
        std::vector<std::pair<std::size_t, std::uint64_t>> buckets;  // index, count
    };
    State Saved() const;
    // The histogram a state describes; nothing when it cannot be one (an index out of range, a
    // bucket given twice, extremes that do not fit the counts).
    static std::optional<LatencyHistogram> Restored(const State& state);

  private:
    static constexpr int kSubBuckets = 64;
    static constexpr int kPowers = 30;
    static int Bucket(std::uint64_t us);
    static double BucketMidUs(int bucket);

    std::array<std::uint64_t, std::size_t{kPowers} * kSubBuckets> m_buckets{};
    std::uint64_t m_count = 0;
    std::uint64_t m_minNs = UINT64_MAX;
    std::uint64_t m_maxNs = 0;
};

}  // namespace zdv
