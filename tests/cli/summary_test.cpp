#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/capacity_search.h"
#include "cli/progress_latency.h"
#include "cli/summary.h"

namespace zdv::cli {
namespace {

// The progress line's latency so far: nothing before a cycle; then a bucket's upper edge, never
// below the true quantile and within an eighth of an octave (9 %) of it, from 1 us to an hour.
TEST(ProgressLatency, QuantilesAreNeverBelowTheTruthAndCloseToIt) {
    ProgressLatency none;
    EXPECT_FALSE(none.QuantileMs(0.99));
    for (const double ms : {0.0005, 0.001, 0.3, 1.0, 20.0, 999.0, 3'600'000.0}) {
        ProgressLatency one;
        one.Add(std::chrono::nanoseconds(static_cast<long long>(ms * 1e6)));
        const double got = *one.QuantileMs(0.99);
        const double truth = std::max(ms, 0.001);
        EXPECT_GE(got, truth * 0.999999) << ms;
        EXPECT_LE(got, truth * 1.091) << ms;
    }
    // 99 fast cycles and one slow: p99 is fast, p100 the slow one.
    ProgressLatency mixed;
    for (int i = 0; i < 99; ++i) {
        mixed.Add(std::chrono::milliseconds(2));
    }
    mixed.Add(std::chrono::milliseconds(500));
    EXPECT_LT(*mixed.QuantileMs(0.99), 2.2);
    EXPECT_GT(*mixed.QuantileMs(1.0), 500);
}

// Before its next step the capacity search waits for the last one's queue: what it asked and
// was not served, at the rate served; at least its slowest cycle, at most a step's time.
TEST(CapacitySearch, TheNextStepWaitsForTheQueueToDrain) {
    struct Case {
        double asked, reached, slowestMs;
        long long waitMs;
    };
    const CapacitySettings settings{.stepSeconds = 2};
    for (const Case& c :
         {Case{100, 100, 25, 25}, Case{300, 200, 25, 1000}, Case{400, 200, 700, 2000},
          Case{400, 0, 0, 2000}, Case{100, 99, 30, 30}}) {
        CapacityStep step;
        step.asked = c.asked;
        step.summary.seconds = 2;
        step.summary.cycles = static_cast<std::uint64_t>(c.reached * 2);
        if (c.slowestMs > 0) {
            step.summary.cycle.Add(
                std::chrono::microseconds(static_cast<long long>(c.slowestMs * 1000)));
        }
        EXPECT_NEAR(DrainTime(step, settings).count(), c.waitMs, c.waitMs * 0.01 + 1)
            << c.asked << " asked, " << c.reached << " reached";
    }
}

// Return codes are the server's bytes in the locale's 8-bit encoding: the JSON carries them as
// the characters they are, and stays valid whatever they hold.
TEST(SummaryJson, ReturnCodesOfAnyBytesGiveValidJson) {
    LoadSummary s;
    s.cycles = 3;
    s.codes["\xE9t\xE9"] = 2;   // "été" in Latin-1
    s.codes["\"\\\n\x01"] = 1;  // quotes, backslashes and control characters
    struct Case {
        const char* encoding;
        std::string expected;  // the first code as UTF-8
    };
    for (const Case& c :
         {Case{"ISO-8859-1", "\xC3\xA9t\xC3\xA9"}, Case{"UTF-8", "\xEF\xBF\xBDt\xEF\xBF\xBD"}}) {
        const Text8Codec codec(c.encoding);
        const auto json = nlohmann::json::parse(SummaryJson(s, codec));
        EXPECT_EQ(json["codes"][c.expected], 2) << c.encoding << ": " << json.dump();
        EXPECT_EQ(json["codes"]["\"\\\n\x01"], 1) << c.encoding;
        EXPECT_EQ(json["cycles"], 3);
    }
}

TEST(ProgressLine, ElapsedAlwaysShareAndTimeLeftWhenTheRunHasAnEnd) {
    struct Case {
        ProgressPoint at;
        const char* line;
    };
    const Case cases[] = {
        {{500, 2, 5.0, std::nullopt, std::nullopt},
         "elapsed 5.0 s  cycles 500  rate 100.0/s  errors 2"},
        {{250, 0, 2.5, 1000, std::nullopt},
         "elapsed 2.5 s  cycles 250  rate 100.0/s  errors 0  done 25 %  left 7.5 s"},
        {{0, 0, 0.0, 1000, std::nullopt},
         "elapsed 0.0 s  cycles 0  rate 0.0/s  errors 0  done 0 %"},
        {{90, 0, 3.0, std::nullopt, 12.0},
         "elapsed 3.0 s  cycles 90  rate 30.0/s  errors 0  done 25 %  left 9.0 s"},
        {{100, 0, 13.0, std::nullopt, 12.0},
         "elapsed 13.0 s  cycles 100  rate 7.7/s  errors 0  done 100 %  left 0.0 s"},
        // Both given: whichever ends first.
        {{900, 0, 3.0, 1000, 30.0},
         "elapsed 3.0 s  cycles 900  rate 300.0/s  errors 0  done 90 %  left 0.3 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressLine(c.at), c.line);
    }
}

}  // namespace
}  // namespace zdv::cli
