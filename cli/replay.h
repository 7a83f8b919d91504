#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "compose/notification.h"
#include "compose/text8.h"

namespace zdv::cli {

// One request of a session the stand-in server recorded (--record), as it can be sent again.
struct RecordedRequest {
    std::size_t line = 0;       // from 1
    double atMs = 0;            // the recorded time, ms since the epoch
    Notification notification;  // 8-bit; no password: the record never holds it
    bool passwordGiven = false;
    std::optional<std::string> code;  // the code it was answered with (8-bit); none: no report
    std::vector<std::string> masked;  // fields whose recorded values are masked (8-bit names)
};

struct Recording {
    std::vector<RecordedRequest> requests;
    std::vector<std::size_t> withoutNotification;  // lines that cannot be sent again
};

// Reads a record: a line that is not one of its JSON objects is refused, naming its number.
Expected<Recording, std::string> ParseRecording(const std::string& text, const Text8Codec& codec);
Expected<Recording, std::string> LoadRecording(const std::string& path, const Text8Codec& codec);

// Refuses a recording in which one request would wait longer than `maxGap` after the one before
// it at `speed` (none is checked as fast as it can): a record spanning centuries is a mistake,
// not a pace to keep.
Expected<Done, std::string> CheckGaps(const Recording& recording, double speed,
                                      std::chrono::milliseconds maxGap);

}  // namespace zdv::cli
