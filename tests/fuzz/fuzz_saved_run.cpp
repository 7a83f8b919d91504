// Arbitrary bytes as a saved run (--compare, compare). Reading one never crashes; a run that
// reads is written back and read again to the same figures, and compared with itself it shows
// no regression.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/comparison.h"
#include "cli/saved_run.h"

// The seeds were saved on 17 December 2026: read as on the day after, whatever the date.
constexpr double kNow = 1'797'600'000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zdv::Text8Codec codec("UTF-8");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto run = zdv::cli::ParseSavedRun(text, "fuzz.json", codec, kNow);
    if (!run) {
        return 0;
    }
    const auto again =
        zdv::cli::ParseSavedRun(zdv::cli::SavedRunJson(*run, codec), "again", codec, kNow);
    if (!again || again->summary.cycles != run->summary.cycles ||
        again->summary.cycle.QuantileMs(0.99) != run->summary.cycle.QuantileMs(0.99) ||
        again->summary.codes != run->summary.codes) {
        std::abort();
    }
    if (zdv::cli::Compare(*run, run->summary, run->flows, {}, codec).Regressed()) {
        std::abort();
    }
    return 0;
}
