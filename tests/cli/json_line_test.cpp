// A line written value by value is the text nlohmann's dump gives of the same object: the
// record's readers and the stand-in's own lines see no difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/json_line.h"

namespace zdv::test {
namespace {

using json = nlohmann::ordered_json;

std::string Dumped(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(JsonLine, WritesWhatDumpWritesOfTheSameObject) {
    // Texts to escape (quotes, backslashes, control bytes), UTF-8 and bytes that are none; whole
    // numbers at their ends; fractions as the record's times have them.
    const std::string texts[] = {
        "",       "plain",         "a\"b\\c/d",        std::string("\0\x01\x1f\x7f", 4),
        "\t\n\r", "Zürich 東京 €", "bad \xff\xfe end", "cut \xe2\x82"};
    const double numbers[] = {0.0, 2.5, 0.1, 1e-7, 1e300, -3.25, 0.223876953125};
    std::string out = "kept:";
    cli::JsonLine line(out);
    json expected = json::object();
    line.BeginObject();
    line.Key("texts");
    line.BeginArray();
    for (const std::string& t : texts) {
        line.String(t);
    }
    line.EndArray();
    expected["texts"] = json::array();
    for (const std::string& t : texts) {
        expected["texts"].push_back(t);
    }
    line.Key("numbers");
    line.BeginArray();
    for (const double d : numbers) {
        line.Number(d);
    }
    line.Number(std::numeric_limits<std::uint64_t>::max());
    line.Number(std::uint64_t{0});
    line.EndArray();
    expected["numbers"] = json::array();
    for (const double d : numbers) {
        expected["numbers"].push_back(d);
    }
    expected["numbers"].push_back(std::numeric_limits<std::uint64_t>::max());
    expected["numbers"].push_back(std::uint64_t{0});
    line.Key("empty");
    line.BeginArray();
    line.EndArray();
    expected["empty"] = json::array();
    line.Key("nested");
    line.BeginObject();
    line.Key("given");
    line.Bool(true);
    line.Key("matched");
    line.Null();
    line.Key("code");
    line.Value(json(-51));
    line.EndObject();
    expected["nested"] = {{"given", true}, {"matched", nullptr}, {"code", -51}};
    line.Key("last");
    line.Bool(false);
    line.EndObject();
    expected["last"] = false;
    EXPECT_EQ(out, "kept:" + Dumped(expected));
}

TEST(JsonLine, StartsAgainAfterClear) {
    std::string out;
    cli::JsonLine line(out);
    for (int i = 0; i < 2; ++i) {
        line.Clear();
        line.BeginObject();
        line.Key("n");
        line.Number(std::uint64_t{1});
        line.Key("s");
        line.String("x");
        line.EndObject();
        EXPECT_EQ(out, R"({"n":1,"s":"x"})");
    }
}

}  // namespace
}  // namespace zdv::test
