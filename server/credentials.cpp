/*
 * Compares two byte strings without stopping at the first difference, so the loop's length depends
 * on the shorter string, not on where they differ.
 */
#include "server/credentials.h"

namespace zdv::server {

bool SameBytes(std::string_view a, std::string_view b) {
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

}  // namespace zdv::server
