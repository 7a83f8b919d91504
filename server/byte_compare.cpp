/*
 * Gathers the differences of two views into one value that is tested only at the end.
 */
#include "server/byte_compare.h"

#include <algorithm>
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
    // A length mismatch sets a bit that no later OR can clear, so equal prefixes still compare
    // unequal.
    std::uint64_t diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // For 19 bytes this takes two words and leaves three single bytes.
    for (; i + 8 <= n; i += 8) {
        diff |= Word(a, i) ^ Word(b, i);
    }
    for (; i < n; ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

}  // namespace zdv::server
