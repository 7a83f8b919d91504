// Arbitrary bytes as an interval log (merge reads logs from other machines). Reading one never
// crashes; a log that reads is written back and read again to the same counts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "measure/interval_log.h"

// The seeds were saved on 17 December 2026: read as on the day after, whatever the date.
constexpr double kNow = 1'797'600'000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto log = zdv::ParseIntervalLog(text, "fuzz.hlog", kNow);
    if (!log) {
        return 0;
    }
    const auto again = zdv::ParseIntervalLog(zdv::IntervalLogText(*log, "fuzz"), "again", kNow);
    if (!again || again->intervals.size() != log->intervals.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < log->intervals.size(); ++i) {
        if (again->intervals[i].latency.Saved().buckets !=
            log->intervals[i].latency.Saved().buckets) {
            std::abort();
        }
    }
    return 0;
}
