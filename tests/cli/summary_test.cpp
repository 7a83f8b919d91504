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

}  // namespace
}  // namespace zdv::cli
