/*
 * Supplies what a request's placeholders draw on: wall-clock times, named values and seeded random
 * numbers.
 */
#include "template/draw.h"

#include <chrono>

namespace zdv::tmpl {

// Takes the steady time elapsed since `when` off the system clock: 250 ms ago gives now minus 250,
// and a future moment lies ahead of now.
std::int64_t UnixMsAt(Clock::time_point when) {
    const auto now = std::chrono::system_clock::now() - (Clock::now() - when);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

void Variables::Set(std::string_view name, std::string value) {
    for (auto& [n, v] : m_values) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    m_values.emplace_back(std::string(name), std::move(value));
}

// The pointer is into the vector, so a later Set that adds a name may leave it dangling.
const std::string* Variables::Find(std::string_view name) const {
    for (const auto& [n, v] : m_values) {
        if (n == name) {
            return &v;
        }
    }
    return nullptr;
}

Random MakeRandom(std::uint64_t seed, std::uint64_t user) {
    // splitmix64 of the two, so neighbouring users do not start from neighbouring states
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (user + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    std::seed_seq seq{static_cast<std::uint32_t>(z), static_cast<std::uint32_t>(z >> 32),
                      static_cast<std::uint32_t>(user)};
    return Random(seq);
}

}  // namespace zdv::tmpl
