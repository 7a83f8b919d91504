/*
 * Covers both steps of testing an element of a reply: ElementPath finds the element under the
 * root, and ElementTest decides whether a text holds. The path cases all run over one parsed
 * document, while the text cases hand strings straight to a test read from JSON, so a failure
 * points at one step. A bad path comes back as an error value; a bad test is thrown as
 * json_read::Fault.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "compose/xml_root.h"
#include "match/element_check.h"

namespace zdv {
namespace {

// The DParam siblings have the same shape, so only the text of ParamName tells them apart. The
// escaped ampersand in the last one shows that text comes back decoded.
constexpr const char* kReply =
    "<NData><ResponseStandard><RCode>0</RCode><RDescription>Approved, code 482913"
    "</RDescription></ResponseStandard><DataCustom>"
    "<DParam><ParamName>Amount</ParamName><ParamVal>12.50</ParamVal></DParam>"
    "<DParam><ParamName>Fee</ParamName><ParamVal>0.75</ParamVal></DParam>"
    "<DParam><ParamName>Note</ParamName><ParamVal>a &amp; b</ParamVal></DParam>"
    "</DataCustom></NData>";

TEST(ElementPath, FindsChildrenAndChoosesAmongRepeatedOnes) {
    const Text8Codec codec("UTF-8");
    const auto root = LoadXml(kReply, codec);
    ASSERT_TRUE(root.has_value());
    const struct {
        const char* path;
        const char* text;  // nullptr: nothing there
    } cases[] = {
        {"ResponseStandard/RCode", "0"},
        {"ResponseStandard/RDescription", "Approved, code 482913"},
        {"DataCustom/DParam/ParamVal", "12.50"},
        {"DataCustom/DParam[ParamName=Fee]/ParamVal", "0.75"},
        {"DataCustom/DParam[ParamName=Note]/ParamVal", "a & b"},
        {"DataCustom/DParam[ParamName=Tip]/ParamVal", nullptr},
        {"ResponseStandard/Missing", nullptr},
        {"NData/ResponseStandard", nullptr},  // the path starts under the root
    };
    // With no selector the first sibling is taken, so DataCustom/DParam/ParamVal gives 12.50;
    // [ParamName=Fee] passes over that one and gives 0.75.
    for (const auto& c : cases) {
        const auto path = ElementPath::Parse(c.path);
        ASSERT_TRUE(path.has_value()) << c.path << ": " << path.error();
        // The node is a handle into the document that root owns, so root has to outlive it.
        const pugi::xml_node found = path->Find(root->Element());
        if (c.text == nullptr) {
            EXPECT_FALSE(found) << c.path;
        } else {
            ASSERT_TRUE(found) << c.path;
            EXPECT_EQ(ElementText(found), c.text) << c.path;
        }
    }
}

TEST(ElementPath, RefusesPathsItCannotFollow) {
    for (const char* bad : {"", "/RCode", "A//B", "A/", "A[Name=x", "A[=x]/B", "A[x]", "A B"}) {
        const auto path = ElementPath::Parse(bad);
        // ASSERT, because error() may be read only when there is no value. The message has to
        // quote the path as given, even an empty one.
        ASSERT_FALSE(path.has_value()) << bad;
        EXPECT_NE(path.error().find("path \"" + std::string(bad) + "\""), std::string::npos)
            << path.error();
    }
}

// A test that is valid JSON but makes no sense throws json_read::Fault; text that is not JSON
// throws the parser's own exception instead. "test" is the name the messages use for the place at
// fault.
ElementTest ReadTest(const std::string& json) {
    return ReadElementTest(nlohmann::json::parse(json), "test");
}

TEST(ElementTest, EveryKeyGivenHasToHold) {
    const struct {
        const char* test;
        const char* text;
        bool holds;
    } cases[] = {
        {R"({"equals": "0"})", "0", true},
        {R"({"equals": "0"})", "00", false},
        {R"({"equals": 0})", "0", true},
        {R"j({"regex": "code (\\d+)"})j", "Approved, code 482913", true},
        {R"({"regex": "^code"})", "Approved, code 482913", false},
        {R"({"gt": 10})", "12.50", true},
        {R"({"gt": 12.5})", "12.50", false},
        {R"({"ge": 12.5, "le": 12.5})", "12.50", true},
        {R"({"lt": 0})", "-0.01", true},
        {R"({"lt": 100})", "1e2", false},  // not a decimal as people write one
        {R"({"lt": 100})", "12,50", false},
        {R"({"lt": 100})", "", false},
        {R"({"lt": 100})", " 5", false},
        {R"({"gt": 1, "regex": "5$"})", "12.55", true},
        {R"({"gt": 1, "regex": "5$"})", "12.50", false},
    };
    // "equals" compares text, so "00" is not "0", though the JSON number 0 matches the text "0". A
    // regex may match anywhere unless it is anchored. In the last case 12.50 passes "gt" 1 but
    // does not end in 5, so the whole test fails.
    for (const auto& c : cases) {
        EXPECT_EQ(ReadTest(c.test).Holds(c.text), c.holds) << c.test << " on \"" << c.text << "\"";
    }
}

TEST(ElementTest, BadTestsAreRefusedNamingWhere) {
    const struct {
        const char* test;
        const char* says;
    } cases[] = {
        {R"({})", R"(test needs "equals", "regex" or a number test)"},
        {R"({"equal": "0"})", R"(unknown key "equal")"},
        {R"({"gt": "5"})", R"(test "gt" must be a number)"},
        {R"j({"regex": "(unclosed"})j", R"(test "regex": )"},
    };
    for (const auto& c : cases) {
        // Reaching ADD_FAILURE means nothing was thrown. Another type of exception passes this
        // catch and fails the test through gtest.
        try {
            ReadTest(c.test);
            ADD_FAILURE() << c.test << " was taken";
        } catch (const json_read::Fault& fault) {
            EXPECT_NE(fault.what.find(c.says), std::string::npos) << fault.what;
        }
    }
}

// A pattern that backtracking engines take exponential time over comes back at once.
TEST(ElementTest, APathologicalPatternReturnsAtOnce) {
    const ElementTest test = ReadTest(R"j({"regex": "^(a+)+$"})j");
    // The closing "!" rules out a match, which is what drives a backtracking engine through every
    // way of splitting the run of a's.
    const std::string text = std::string(100000, 'a') + "!";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(test.Holds(text));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(2));  // a backtracking engine would not end at all
}

}  // namespace
}  // namespace zdv
