/*
 * Counts durations in buckets whose width grows with the value, and answers quantiles, mean and
 * spread from those counts. A value goes through IndexOf to a place in the counts array, and
 * CountAt finds or makes the block holding it; LowestAt and HighestAt turn an index back into
 * values. The total must stay the sum of the counts and the extremes must fit them, so Add, Merge,
 * Clear and Restored update them together. Quantiles rely on both.
 */
#include "measure/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

namespace zdv {
namespace {

constexpr int kHalfMagnitude = 10;  // log2 of half the sub-buckets
constexpr std::size_t kHalfSubBuckets = std::size_t{1} << kHalfMagnitude;
// 2047, eleven one bits: or-ed into a value in IndexOf, it makes everything below 2048 look eleven
// bits long, so that it lands in bucket 0.
constexpr std::uint64_t kSubBucketMask = LatencyHistogram::kSubBucketCount - 1;

}  // namespace

LatencyHistogram::BlockPtr LatencyHistogram::NewBlock() {
    // An array of integers begins its life in the zeroed storage calloc gives.
    BlockPtr block(static_cast<Block*>(std::calloc(1, sizeof(Block))));
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

LatencyHistogram::LatencyHistogram(const LatencyHistogram& other)
    : m_count(other.m_count), m_minNs(other.m_minNs), m_maxNs(other.m_maxNs) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
        // A block the other never made stays null here too, so a copy costs only the blocks in
        // use.
        if (other.m_blocks[b]) {
            m_blocks[b] = NewBlock();
            *m_blocks[b] = *other.m_blocks[b];
        }
    }
}

LatencyHistogram& LatencyHistogram::operator=(const LatencyHistogram& other) {
    if (this != &other) {
        // The copy may throw when memory runs out, so it is made in full before this object
        // changes.
        LatencyHistogram copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// A value's bucket is its power of two above the sub-buckets; its sub-bucket, the value shifted
// down into [1024, 2048) (or below 2048 in the first bucket, which is exact).
std::size_t LatencyHistogram::IndexOf(std::uint64_t ns) {
    // The cap also keeps the index in the array: an hour gives 33,420 of 33,792.
    ns = std::min(ns, kHighestNs);
    // 5000 has 13 bits, so 51 leading zeros: bucket 2, sub-bucket 5000 >> 2 = 1250, index 3072 +
    // 1250 - 1024 = 3298.
    const int bucket = 64 - kHalfMagnitude - 1 - std::countl_zero(ns | kSubBucketMask);
    const auto sub = static_cast<std::size_t>(ns >> bucket);
    return (static_cast<std::size_t>(bucket + 1) << kHalfMagnitude) + sub - kHalfSubBuckets;
}

std::uint64_t LatencyHistogram::LowestAt(std::size_t index) {
    int bucket = static_cast<int>(index >> kHalfMagnitude) - 1;
    std::uint64_t sub = (index & (kHalfSubBuckets - 1)) + kHalfSubBuckets;
    // Indexes below 1024 are the lower half of the first bucket, which later buckets lack: the
    // half added above comes off again, and the index is the value itself.
    if (bucket < 0) {
        sub -= kHalfSubBuckets;
        bucket = 0;
    }
    return sub << bucket;
}

std::uint64_t LatencyHistogram::HighestAt(std::size_t index) {
    const int bucket = std::max(static_cast<int>(index >> kHalfMagnitude) - 1, 0);
    // A bucket's step is a power of two: index 3298 holds 5000 to 5003.
    return LowestAt(index) + (std::uint64_t{1} << bucket) - 1;
}

std::uint64_t& LatencyHistogram::CountAt(std::size_t index) {
    // The index is not checked: it must be below kCountsLength, as IndexOf gives and Restored
    // makes sure of.
    BlockPtr& block = m_blocks[index / kBlockSize];
    if (!block) {
        block = NewBlock();  // once per block, the first time a value lands there
    }
    return (*block)[index % kBlockSize];
}

template <typename Visit>
void LatencyHistogram::EachCount(Visit visit) const {
    // Goes by rising index, and so by rising value; Saved passes that order on to Restored, which
    // insists on it.
    for (std::size_t b = 0; b < kBlocks; ++b) {
        if (!m_blocks[b]) {
            continue;
        }
        const Block& block = *m_blocks[b];
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            if (block[i] > 0) {
                visit(b * kBlockSize + i, block[i]);
            }
        }
    }
}

void LatencyHistogram::Add(std::chrono::nanoseconds d) {
    // A negative duration becomes 0 before the cast, which would otherwise turn it into a huge
    // number counted as an hour.
    const auto ns =
        std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0)), kHighestNs);
    ++CountAt(IndexOf(ns));
    ++m_count;
    m_minNs = std::min(m_minNs, ns);
    m_maxNs = std::max(m_maxNs, ns);
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
    other.EachCount([this](std::size_t index, std::uint64_t n) { CountAt(index) += n; });
    m_count += other.m_count;
    // An empty histogram holds UINT64_MAX and 0 as its extremes, so merging one in changes
    // neither.
    m_minNs = std::min(m_minNs, other.m_minNs);
    m_maxNs = std::max(m_maxNs, other.m_maxNs);
}

void LatencyHistogram::Clear() {
    for (const BlockPtr& block : m_blocks) {
        if (block) {
            block->fill(0);
        }
    }
    m_count = 0;
    m_minNs = UINT64_MAX;
    m_maxNs = 0;
}

double LatencyHistogram::QuantileMs(double q) const {
    return At(q).ms;
}

LatencyHistogram::Point LatencyHistogram::At(double q) const {
    if (m_count == 0) {
        return {};
    }
    // The rank of the value sought, from 1: q = 0.5 of 5 values gives the third. A rank of 0 would
    // be met by the first slot looked at, even with nothing counted there.
    const auto rank = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(std::clamp(q, 0.0, 1.0) * m_count)), 1);
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        if (!m_blocks[b]) {
            continue;
        }
        for (std::size_t i = 0; i < kBlockSize; ++i) {
            seen += (*m_blocks[b])[i];
            if (seen >= rank) {
                // Without the cap, a lone value of 5000 ns would be given as 5003, above the
                // maximum.
                const auto value = std::min(HighestAt(b * kBlockSize + i), m_maxNs);
                return {static_cast<double>(value) / 1e6, seen};
            }
        }
    }
    // Reached only when the counts add up to less than the rank, as when a total beyond 2^53
    // rounds up as a double.
    return {MaxMs(), m_count};
}

namespace {

// The middle of the values an index holds, as HdrHistogram takes it for the mean.
double MiddleMs(std::size_t index) {
    const auto low = LatencyHistogram::LowestAt(index);
    const auto width = LatencyHistogram::HighestAt(index) - low + 1;
    // Index 3298 starts at 5000 and is 4 wide, so it stands for 5002 ns. A width of 1 adds
    // nothing.
    return static_cast<double>(low + (width >> 1)) / 1e6;  // HdrHistogram's median of a bucket
}

}  // namespace

double LatencyHistogram::MeanMs() const {
    if (m_count == 0) {
        return 0;
    }
    double sum = 0;
    EachCount([&](std::size_t index, std::uint64_t n) {
        sum += static_cast<double>(n) * MiddleMs(index);
    });
    return sum / static_cast<double>(m_count);
}

double LatencyHistogram::StdDevMs() const {
    if (m_count == 0) {
        return 0;
    }
    // A second pass over the counts, around the same bucket middles as the mean: values that share
    // one bucket show no spread.
    const double mean = MeanMs();
    double sum = 0;
    EachCount([&](std::size_t index, std::uint64_t n) {
        const double d = MiddleMs(index) - mean;
        sum += static_cast<double>(n) * d * d;
    });
    return std::sqrt(sum / static_cast<double>(m_count));
}

LatencyHistogram::State LatencyHistogram::Saved() const {
    State state;
    // An empty histogram is saved with both extremes 0, not with the UINT64_MAX it holds inside.
    if (m_count == 0) {
        return state;
    }
    state.minNs = m_minNs;
    state.maxNs = m_maxNs;
    EachCount([&](std::size_t index, std::uint64_t n) { state.buckets.emplace_back(index, n); });
    return state;
}

std::optional<LatencyHistogram> LatencyHistogram::Restored(const State& state) {
    LatencyHistogram h;
    std::size_t last = 0;
    for (const auto& [index, count] : state.buckets) {
        // Indexes must rise strictly, but the first has none before it: `last` is still 0 then,
        // and index 0 is valid. The final test catches a total that wraps round.
        if (index >= kCountsLength || (h.m_count > 0 && index <= last) || count == 0 ||
            h.m_count + count < h.m_count) {
            return std::nullopt;
        }
        h.CountAt(index) = count;
        h.m_count += count;
        last = index;
    }
    // With no buckets the saved extremes are ignored and the starting ones kept, so that later
    // values set them.
    if (h.m_count == 0) {
        return h;
    }
    // The extremes lie in the first and last buckets counted.
    const auto first = state.buckets.front().first;
    // The maximum is checked against the hour before IndexOf, which would cap a larger one and let
    // it pass. With index 3298 alone, both extremes must lie in 5000 to 5003.
    if (state.minNs > state.maxNs || state.maxNs > kHighestNs || IndexOf(state.minNs) != first ||
        IndexOf(state.maxNs) != last) {
        return std::nullopt;
    }
    h.m_minNs = state.minNs;
    h.m_maxNs = state.maxNs;
    return h;
}

double LatencyHistogram::MinMs() const {
    return m_count == 0 ? 0 : static_cast<double>(m_minNs) / 1e6;
}
double LatencyHistogram::MaxMs() const {
    return m_count == 0 ? 0 : static_cast<double>(m_maxNs) / 1e6;
}

}  // namespace zdv
