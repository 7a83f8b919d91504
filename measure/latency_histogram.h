#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zdv {

// Durations in nanoseconds, from 1 ns to an hour, in HdrHistogram's own layout for 3 significant
// digits (2,048 sub-buckets, each power of two above them in 1,024), so that its tools read our
// counts exactly. Counts live in blocks of 1,024 made when a value first falls in them: a run's
// latencies touch a handful, not the 270 KB of the whole range.
class LatencyHistogram {
  public:
    static constexpr int kSignificantDigits = 3;
    static constexpr std::uint64_t kLowestNs = 1;
    static constexpr std::uint64_t kHighestNs = 3'600'000'000'000;  // one hour
    static constexpr int kSubBucketCount = 2048;
    static constexpr int kBucketCount = 32;  // enough powers of two to hold kHighestNs
    static constexpr std::size_t kCountsLength =
        std::size_t{kBucketCount + 1} * kSubBucketCount / 2;
    // Names the layout, which the reader of a saved histogram must match.
    static constexpr const char* kLayout = "HdrHistogram: 3 significant digits, 1 ns to 1 h, ns";

    LatencyHistogram() = default;
    LatencyHistogram(const LatencyHistogram& other);
    LatencyHistogram& operator=(const LatencyHistogram& other);
    LatencyHistogram(LatencyHistogram&&) noexcept = default;
    LatencyHistogram& operator=(LatencyHistogram&&) noexcept = default;
    ~LatencyHistogram() = default;

    // Past an hour counts as an hour.
    void Add(std::chrono::nanoseconds d);
    void Merge(const LatencyHistogram& other);
    // Empty again, keeping its blocks for the next values.
    void Clear();
    std::uint64_t Count() const { return m_count; }
    // In milliseconds; 0 when empty. `q` in [0, 1].
    double QuantileMs(double q) const;
    // The value at quantile `q` (the highest its bucket holds, as HdrHistogram gives it, and no
    // more than the maximum) and how many values lie at or below it.
    struct Point {
        double ms = 0;
        std::uint64_t atOrBelow = 0;
    };
    Point At(double q) const;
    double MeanMs() const;
    double StdDevMs() const;
    double MinMs() const;
    double MaxMs() const;

    // The counts array's index of a value, and the lowest and highest values an index holds.
    static std::size_t IndexOf(std::uint64_t ns);
    static std::uint64_t LowestAt(std::size_t index);
    static std::uint64_t HighestAt(std::size_t index);

    // Its whole state as numbers, so that a saved run's percentiles are recomputed exactly: the
    // counts that are not zero, by index in HdrHistogram's counts array, and the extremes.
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
    // Counts are kept in blocks of one power of two's sub-buckets, allocated as values first land
    // in them: a connection's latencies touch a few blocks, not the whole range.
    static constexpr std::size_t kBlockSize = kSubBucketCount / 2;
    static constexpr std::size_t kBlocks = kCountsLength / kBlockSize;
    using Block = std::array<std::uint64_t, kBlockSize>;
    // Blocks come zeroed from calloc: memory fresh from the system is zero already, so a block's
    // pages are touched only where counts land, not all cleared up front (a load's every
    // connection keeps several histograms).
    struct FreeBlock {
        void operator()(Block* block) const { std::free(block); }
    };
    using BlockPtr = std::unique_ptr<Block, FreeBlock>;
    static BlockPtr NewBlock();

    std::uint64_t& CountAt(std::size_t index);
    // Calls `visit(index, count)` for each count that is not zero, in order.
    template <typename Visit>
    void EachCount(Visit visit) const;

    std::array<BlockPtr, kBlocks> m_blocks;
    std::uint64_t m_count = 0;
    std::uint64_t m_minNs = UINT64_MAX;
    std::uint64_t m_maxNs = 0;
};

}  // namespace zdv
