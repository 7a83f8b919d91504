/*
 * Formats one reading of the system clock as UTC text: strftime writes the part down to the second
 * and snprintf appends the milliseconds, so both parts belong to the same moment.
 */
#include "server/utc_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zdv::server {

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
    return text;
}

}  // namespace zdv::server
