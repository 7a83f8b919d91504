/*
 * Converts between milliseconds since the epoch and a fixed 24-character UTC text. UtcNow formats
 * through UtcText, and ParseUtcMs accepts that same form back.
 */
#include "record/utc_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zdv::record {

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    return UtcText(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

std::string UtcText(std::int64_t msSinceEpoch) {
    const auto t = static_cast<std::time_t>(msSinceEpoch / 1000);
    const auto ms = msSinceEpoch % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    // Writes the whole seconds, and the next call adds the milliseconds at offset n: 1500 gives
    // "1970-01-01T00:00:01.500Z".
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
    return text;
}

std::optional<double> ParseUtcMs(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    int length = 0;
    // %n is not counted among the 7 conversions; length reaches 24 only if the final Z matched.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &length) != 7 ||
        length != 24) {
        return std::nullopt;
    }
    const std::tm asWritten = tm;
    // struct tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t seconds = timegm(&tm);
    // timegm carries a field out of its range into the next; a real time comes back as written.
    std::tm back{};
    // April 31 comes back as May 1, differs from asWritten and is refused.
    if (gmtime_r(&seconds, &back) == nullptr || back.tm_year + 1900 != asWritten.tm_year ||
        back.tm_mon + 1 != asWritten.tm_mon || back.tm_mday != asWritten.tm_mday ||
        back.tm_hour != asWritten.tm_hour || back.tm_min != asWritten.tm_min ||
        back.tm_sec != asWritten.tm_sec || ms < 0 || ms > 999) {
        return std::nullopt;
    }
    return static_cast<double>(seconds) * 1000 + ms;
}

}  // namespace zdv::record
