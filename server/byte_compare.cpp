#include "server/byte_compare.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zdv::server {
namespace {

// Eight bytes at once, wherever they lie.
std::uint64_t Word(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

}  // namespace

bool SameBytes(std::string_view a, std::string_view b) {
    std::uint64_t diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        diff |= Word(a, i) ^ Word(b, i);
    }
    for (; i < n; ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

Shared SharedEnds(std::string_view a, std::string_view b) {
    static_assert(std::endian::native == std::endian::little);
    const std::size_t n = std::min(a.size(), b.size());
    Shared shared;
    std::uint64_t samePrefix = 1;
    std::uint64_t sameSuffix = 1;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The first differing byte is the lowest set byte from the start, the highest from the end.
        const std::uint64_t head = Word(a, i) ^ Word(b, i);
        const std::uint64_t tail = Word(a, a.size() - 8 - i) ^ Word(b, b.size() - 8 - i);
        const auto headSame = static_cast<std::uint64_t>(std::countr_zero(head) >> 3);
        const auto tailSame = static_cast<std::uint64_t>(std::countl_zero(tail) >> 3);
        shared.prefix += samePrefix * headSame;
        shared.suffix += sameSuffix * tailSame;
        samePrefix &= static_cast<std::uint64_t>(head == 0);
        sameSuffix &= static_cast<std::uint64_t>(tail == 0);
    }
    for (; i < n; ++i) {
        samePrefix &= static_cast<std::uint64_t>(a[i] == b[i]);
        sameSuffix &= static_cast<std::uint64_t>(a[a.size() - 1 - i] == b[b.size() - 1 - i]);
        shared.prefix += samePrefix;
        shared.suffix += sameSuffix;
    }
    shared.suffix = std::min(shared.suffix, n - shared.prefix);
    return shared;
}

}  // namespace zdv::server
