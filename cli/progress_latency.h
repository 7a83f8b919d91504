#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zdv::cli {

// The latency of a run so far, coarse (buckets an eighth of a power of two wide, 1 us to over
// an hour) and shared by every worker without a lock, for a progress line to read while the run
// goes on. The run's own histograms stay exact; this one is only for watching.
class ProgressLatency {
  public:
    void Add(std::chrono::nanoseconds latency);
    // The latency below which a share `q` of the cycles so far ended (a bucket's upper edge, so
    // never less than the truth); none before the first cycle.
    std::optional<double> QuantileMs(double q) const;

  private:
    static constexpr std::size_t kPerOctave = 8;
    static constexpr std::size_t kOctaves = 33;  // 1 us << 32 is over an hour
    std::array<std::atomic<std::uint64_t>, kPerOctave * kOctaves> m_counts{};
};

}  // namespace zdv::cli
