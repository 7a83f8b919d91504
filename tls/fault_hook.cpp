/*
 * Compares an environment variable, read anew on each call, with the caller's point and throws on
 * a match.
 */
#include "tls/fault_hook.h"

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace zdv::tls {

void FailInsideAt(const char* point) {
    const char* asked = std::getenv("ZDV_TLS_FAIL_INSIDE");
    if (asked == nullptr) {
        return;
    }
    const std::string_view wanted(asked);
    const std::string_view here(point);
    if (wanted == here) {
        throw std::bad_alloc();
    }
    // For the point "read" the length must be 4 + 3 = 7, so "read:at" matches and "reader:at" does
    // not.
    if (wanted.size() == here.size() + 3 && wanted.starts_with(here) && wanted.ends_with(":at")) {
        const std::string empty;
        (void)empty.at(0);  // throws std::out_of_range, as any unchecked index would
    }
}

}  // namespace zdv::tls
