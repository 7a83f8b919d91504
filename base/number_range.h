#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// The ranges a number read from a file, a log or an option is held to, written once.
namespace zdv {

inline constexpr double kYearSeconds = 31'536'000;
// The most processes a run is split over (--workers).
inline constexpr int kMostWorkers = 1024;
// The most a count may be: every sum and difference of counts stays a signed 64-bit number.
inline constexpr std::uint64_t kMostCount = std::numeric_limits<std::int64_t>::max();

// Seconds since the epoch by the wall clock: the "now" a file's times are read against.
inline double WallClockEpochS() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A time since the epoch that a run of this machine could have: finite, within a year of `now`.
inline bool NearNow(double epochS, double nowEpochS) {
    return std::isfinite(epochS) && std::abs(epochS - nowEpochS) <= kYearSeconds;
}

// A finite number from `low` to `high`.
inline bool Within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

// a + b, when the sum is still a count.
inline std::optional<std::uint64_t> CountSum(std::uint64_t a, std::uint64_t b) {
    if (a > kMostCount || b > kMostCount - a) {
        return std::nullopt;
    }
    return a + b;
}

}  // namespace zdv
