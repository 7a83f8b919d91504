#include "measure/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zdv {

int LatencyHistogram::Bucket(std::uint64_t us) {
    if (us < kSubBuckets) {
        return static_cast<int>(us);  // exact below 64 µs
    }
    const int power = static_cast<int>(std::bit_width(us)) - 7;  // us >> power lies in [64, 128)
    const int index = (power + 1) * kSubBuckets + static_cast<int>((us >> power) - kSubBuckets);
    return std::min(index, kPowers * kSubBuckets - 1);
}

double LatencyHistogram::BucketMidUs(int bucket) {
    if (bucket < kSubBuckets) {
        return bucket + 0.5;
    }
    const int power = bucket / kSubBuckets - 1;
    const double low =
        static_cast<double>((bucket % kSubBuckets) + kSubBuckets) * std::ldexp(1.0, power);
    return low + std::ldexp(1.0, power) / 2;
}

void LatencyHistogram::Add(std::chrono::nanoseconds d) {
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    ++m_buckets[static_cast<std::size_t>(Bucket(ns / 1000))];
    ++m_count;
    m_minNs = std::min(m_minNs, ns);
    m_maxNs = std::max(m_maxNs, ns);
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        m_buckets[i] += other.m_buckets[i];
    }
    m_count += other.m_count;
    m_minNs = std::min(m_minNs, other.m_minNs);
    m_maxNs = std::max(m_maxNs, other.m_maxNs);
}

double LatencyHistogram::QuantileMs(double q) const {
    return At(q).ms;
}

LatencyHistogram::Point LatencyHistogram::At(double q) const {
    if (m_count == 0) {
        return {};
    }
    const auto rank = static_cast<std::uint64_t>(std::ceil(std::clamp(q, 0.0, 1.0) * m_count));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        seen += m_buckets[i];
        if (seen >= std::max<std::uint64_t>(rank, 1)) {
            const double mid = BucketMidUs(static_cast<int>(i)) / 1000;
            return {std::clamp(mid, MinMs(), MaxMs()), seen};
        }
    }
    return {MaxMs(), m_count};
}

double LatencyHistogram::MeanMs() const {
    if (m_count == 0) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        sum += static_cast<double>(m_buckets[i]) * BucketMidUs(static_cast<int>(i));
    }
    return sum / static_cast<double>(m_count) / 1000;
}

double LatencyHistogram::StdDevMs() const {
    if (m_count == 0) {
        return 0;
    }
    const double mean = MeanMs();
    double sum = 0;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        const double d = BucketMidUs(static_cast<int>(i)) / 1000 - mean;
        sum += static_cast<double>(m_buckets[i]) * d * d;
    }
    return std::sqrt(sum / static_cast<double>(m_count));
}

LatencyHistogram::State LatencyHistogram::Saved() const {
    State state;
    if (m_count == 0) {
        return state;
    }
    state.minNs = m_minNs;
    state.maxNs = m_maxNs;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        if (m_buckets[i] > 0) {
            state.buckets.emplace_back(i, m_buckets[i]);
        }
    }
    return state;
}

std::optional<LatencyHistogram> LatencyHistogram::Restored(const State& state) {
    LatencyHistogram h;
    std::size_t last = 0;
    for (const auto& [index, count] : state.buckets) {
        if (index >= h.m_buckets.size() || (h.m_count > 0 && index <= last) || count == 0 ||
            h.m_count + count < h.m_count) {
            return std::nullopt;
        }
        h.m_buckets[index] = count;
        h.m_count += count;
        last = index;
    }
    if (h.m_count == 0) {
        return h;
    }
    // The extremes lie in the first and last buckets counted.
    const auto first = state.buckets.front().first;
    if (state.minNs > state.maxNs ||
        static_cast<std::size_t>(Bucket(state.minNs / 1000)) != first ||
        static_cast<std::size_t>(Bucket(state.maxNs / 1000)) != last) {
        return std::nullopt;
    }
    h.m_minNs = state.minNs;
    h.m_maxNs = state.maxNs;
    return h;
}

double LatencyHistogram::MinMs() const {
    return m_count == 0 ? 0 : m_minNs / 1e6;
}
double LatencyHistogram::MaxMs() const {
    return m_count == 0 ? 0 : m_maxNs / 1e6;
}

}  // namespace zdv
