#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zdv::record {

// Now, in UTC to the millisecond: "2026-12-16T13:08:56.672Z", for the log and the record.
std::string UtcNow();
// The same of a time given in ms since the epoch (a captured frame's).
std::string UtcText(std::int64_t msSinceEpoch);

// Such a time, exactly as UtcNow writes it, to ms since the epoch; nothing for a text that is not
// one or names no real time (month 13, the 31st of April).
std::optional<double> ParseUtcMs(const std::string& text);

}  // namespace zdv::record
