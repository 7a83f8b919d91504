#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/summary.h"

namespace zdv::cli {
namespace {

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
