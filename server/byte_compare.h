#pragma once

#include <cstddef>
#include <string_view>

namespace zdv::server {

// Compares without an early exit, so the time taken tells nothing of a secret's bytes.
bool SameBytes(std::string_view a, std::string_view b);

// How many bytes two texts share at their start and at their end, the two never overlapping.
struct Shared {
    std::size_t prefix = 0;
    std::size_t suffix = 0;
};

// Found in a time that depends on the lengths only: how long it takes must not tell how much of
// one request another matches.
Shared SharedEnds(std::string_view a, std::string_view b);

}  // namespace zdv::server
