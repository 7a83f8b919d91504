// The stand-in as a simulator: rules on any element, replies that echo, duplicates, delays drawn
// per request.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "compose/xml_check.h"
#include "exchange/reply_report.h"
#include "server/duplicate_memory.h"
#include "server/reply_script.h"
#include "server/reply_xml.h"
#include "server/request_check.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

using namespace std::chrono_literals;

// The codec is built on the first call and lives until the program ends, so each caller can hold
// the reference without owning anything, and the tests share one instance.
const Text8Codec& Codec() {
    static const Text8Codec codec("UTF-8");
    return codec;
}

// Parses a script that is expected to be good. A parse error is recorded as a failure that does
// not stop the test, because a function returning a value cannot use the ASSERT macros. The caller
// then gets a script with no rules, so it still has an object to work with.
ReplyScript Script(const std::string& text, ScriptSettings settings = {}) {
    auto parsed = ReplyScript::Parse(text, Codec(), settings);
    if (!parsed) {
        ADD_FAILURE() << parsed.error();
        return std::move(*ReplyScript::Parse(R"({"rules": []})", Codec()));
    }
    // The script is moved out of the parse result, which is a local about to end; returning the
    // dereferenced value as it stands would ask for a copy.
    return std::move(*parsed);
}

// The request the tool composes with these fields, and what the check reads of it.
struct Request {
    std::string text;
    // Empty when the check has not read the text or could make no notification of it. Decide takes
    // the text and this side by side, so a test that changes the text must run the check again.
    std::optional<Notification> read;
};
// Goes through the real composer and the real check, so a rule is tried against what was read back
// from the text and not against the fields as the test gave them.
Request With(std::vector<Notification::Field> fields) {
    Request r;
    r.text = test::Compose(test::WithFields(std::move(fields)));
    r.read = CheckRequest(r.text, std::nullopt, Codec()).notification;
    return r;
}

// The rule (from 1) that decides, 0 for none.
std::size_t RuleFor(const ReplyScript& script, const Request& request, std::uint64_t nth = 1) {
    // The script is const here, yet the call can leave a trace: a duplicate rule remembers the key
    // of a request that reaches it. Calls on such a script therefore depend on their order.
    const auto action = script.Decide(nth, request.text, request.read);
    return action ? action->rule : 0;
}

// The number expected is a rule's position in this script, so moving or inserting a rule changes
// the table below. Amount 4.50 with Terminal T7 fails rules 1 to 4 and meets both conditions of
// rule 5; with T8 the field condition fails and nothing is left to match.
TEST(SimulatorRules, EachMatchOnElementsHoldsAsItsTestSays) {
    const ReplyScript script = Script(R"({"rules": [
        {"match": {"elements": {"DataCustom/DParam[ParamName=Amount]/ParamVal": {"gt": 1000}}},
         "reply": {"code": 51}},
        {"match": {"elements": {"DataCustom/DParam[ParamName=Amount]/ParamVal": {"equals": "99.99"}}},
         "reply": {"code": 1}},
        {"match": {"elements": {"DataCustom/DParam[ParamName=Card]/ParamVal": {"regex": "^4000"},
                                "DataCustom/DParam[ParamName=Amount]/ParamVal": {"ge": 10, "lt": 20}}},
         "reply": {"code": 5}},
        {"match": {"elements": {"DataStandard/ZDVModuleName": {"equals": "ATM02"}}}, "reply": {"code": 6}},
        {"match": {"field": {"Terminal": "T7"}, "elements": {"DataCustom/DParam[ParamName=Amount]/ParamVal": {"le": 5}}},
         "reply": {"code": 7}}
    ]})");
    struct Case {
        std::vector<Notification::Field> fields;
        // Position of the deciding rule counted from 1, or 0 when none may match.
        std::size_t rule;
    };
    const Case cases[] = {
        {{{"Amount", "1000.01"}}, 1},
        {{{"Amount", "1000"}}, 0},  // gt is strict
        {{{"Amount", "99.99"}}, 2},
        {{{"Amount", "99.990"}}, 0},                    // equals is the text, not the number
        {{{"Card", "40001234"}, {"Amount", "10"}}, 3},  // both keys hold
        {{{"Card", "40001234"}, {"Amount", "20"}}, 0},
        {{{"Card", "51001234"}, {"Amount", "15"}}, 0},
        {{{"Amount", "lots"}}, 0},  // no decimal meets no bound
        {{{"Amount", "1e9"}}, 0},
        {{{"Card", "4000"}}, 0},  // no Amount element: no number test
        {{{"Terminal", "T7"}, {"Amount", "4.50"}}, 5},
        {{{"Terminal", "T8"}, {"Amount", "4.50"}}, 0},
    };
    for (const Case& c : cases) {
        // The message shows the first field's value to tell the cases apart, so a case needs at
        // least one field.
        EXPECT_EQ(RuleFor(script, With(c.fields)), c.rule) << c.fields.front().value;
    }
    // With() sets custom fields only, so the module name that rule 4 looks at has to be set on a
    // notification and composed by hand.
    Notification atm02 = test::FreshNotification();
    atm02.moduleName = "ATM02";
    Request r{test::Compose(atm02), std::nullopt};
    r.read = CheckRequest(r.text, std::nullopt, Codec()).notification;
    EXPECT_EQ(RuleFor(script, r), 4u) << "a path outside the custom fields";
    // Each of the five rules tests some element, so a request that cannot be read as a document
    // must fall through them all.
    EXPECT_EQ(RuleFor(script, {"not xml", std::nullopt}), 0u) << "no document, no element";
}

TEST(SimulatorRules, TheFirstMatchDecidesAmongThousandsOfRules) {
    // 1,000 rules, most found by the value they require, one on a number; the last takes all.
    std::string text = R"({"rules": [)";
    // Counting from 1 keeps the loop index, the rule's position and its code the same. Indexes
    // 100, 200 up to 900 become tests on a number, and the other 990 ask for one Terminal value
    // each: index 150 asks for T150.
    for (int i = 1; i < 1000; ++i) {
        text +=
            i % 100 == 0
                ? R"({"match": {"elements": {"DataCustom/DParam[ParamName=Amount]/ParamVal": {"gt": )" +
                      std::to_string(i) + R"(}}}, "reply": {"code": )" + std::to_string(i) + "}},"
                : R"({"match": {"field": {"Terminal": "T)" + std::to_string(i) +
                      R"("}}, "reply": {"code": )" + std::to_string(i) + "}},";
    }
    // The rule without a match takes whatever reaches it, which makes 1000 rules in all. It also
    // ends the array properly, since each rule written by the loop leaves a comma behind it.
    text += R"({"reply": {"code": 1000}}]})";
    // Stops here if the generated text outgrows the limit, so that a later failure is about
    // choosing a rule and not about the size of the script.
    ASSERT_LT(text.size(), kMaxScriptBytes);
    const ReplyScript script = Script(text);
    EXPECT_EQ(script.Rules(), 1000u);
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "T1"}})), 1u);
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "T999"}})), 999u);
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "none"}})), 1000u);
    // An earlier rule on a number beats a later one found by its value.
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "T999"}, {"Amount", "150"}})), 100u);
    // Amount 150 meets only the number rule at 100, as the next one asks for more than 200. Rule
    // 100 comes before the rule for T150 and wins.
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "T150"}, {"Amount", "150"}})), 100u);
    // The other way round: the rule for T50 stands before the number rule at 100, so the value
    // decides.
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "T50"}, {"Amount", "150"}})), 50u);
    // A repeated field name: any of its values finds its rule, as the match says.
    EXPECT_EQ(RuleFor(script, With({{"Terminal", "x"}, {"Terminal", "T42"}})), 42u);
}

TEST(SimulatorRules, NthAndEveryStillCountRequests) {
    const ReplyScript script = Script(R"({"rules": [
        {"match": {"nth": 2, "field": {"Card": "1"}}, "reply": {"code": 2}},
        {"match": {"every": 3}, "reply": {"code": 3}}]})");
    // The request number is passed in by the test. Number 2 with Card 1 meets the first rule; with
    // Card 2 it meets neither, as 2 is no multiple of 3. Number 6 is past the first rule's 2 but
    // is a multiple of 3, so the second rule takes it.
    const Request card1 = With({{"Card", "1"}});
    EXPECT_EQ(RuleFor(script, card1, 1), 0u);
    EXPECT_EQ(RuleFor(script, card1, 2), 1u);
    EXPECT_EQ(RuleFor(script, With({{"Card", "2"}}), 2), 0u);
    EXPECT_EQ(RuleFor(script, card1, 6), 2u);
}

TEST(SimulatorRules, ABadRuleIsRefusedNamingTheRuleAndKey) {
    struct Case {
        std::string rule;
        // A part of the error text that must appear, not the whole message.
        std::string names;
    };
    const Case cases[] = {
        {R"({"match": {"elements": {"A[B": {"equals": "x"}}}, "fault": "close"})",
         R"(rule 2: "elements": path "A[B")"},
        {R"({"match": {"elements": {"A": {"gt": "x"}}}, "fault": "close"})",
         "rule 2: \"elements\""},
        {R"({"match": {"elements": {"A": {"regex": "("}}}, "fault": "close"})", "rule 2"},
        {R"({"match": {"duplicate": {"key": "TxnId"}}, "fault": "close"})",
         R"(rule 2: "duplicate" needs a "key")"},
        {R"({"match": {"duplicate": {"key": "T", "within_s": 0}}, "fault": "close"})",
         "\"within_s\" must be a number of seconds above 0"},
        {R"({"reply": {"code": 0, "description": "{{env:ZDV_PASSWORD}}"}})",
         "rule 2: \"description\": {{env:ZDV_PASSWORD}} has no place in a reply"},
        {R"({"reply": {"code": 0, "description": "{{csv:Card}}"}})", "has no place in a reply"},
        {R"({"reply": {"code": 0, "elements": {"A": "{{var:x}}"}}})", "has no place in a reply"},
        {R"({"reply": {"code": 0, "description": "{{request:A[}}"}})", "rule 2: \"description\""},
        {R"({"reply": {"code": 0, "description": "{{nope}}"}})", "is not a placeholder"},
        {R"({"reply": {"code": 0, "elements": {"ResponseStandard/RCode": "1"}}})",
         "give the reply's \"code\""},
        {R"({"reply": {"code": 0, "elements": {"A[x=1]": "1"}}})", "element names with \"/\""},
        {R"({"reply": {"code": 0, "elements": {"A//B": "1"}}})", "element names with \"/\""},
        {R"({"delay_ms": {"uniform": [50, 5]}})",
         R"(rule 2: "delay_ms": "uniform" needs LOW <= HIGH)"},
        {R"({"delay_ms": {"uniform": [5]}})", "takes [LOW, HIGH]"},
        {R"({"delay_ms": {"lognormal": {"p50": 80, "p99": 10}}})", "needs 0 < p50 <= p99"},
        {R"({"delay_ms": {"lognormal": {"p50": 10}}})", R"(needs "p50" and "p99")"},
        {R"({"delay_ms": {"normal": 5}})", "unknown key \"normal\""},
        {R"({"delay_ms": 700000})", "from 0 to 600000 ms"},
    };
    for (const Case& c : cases) {
        // A good rule goes in front of the bad one, so an error that says "rule 2" shows both that
        // rules are counted from 1 and that the right one is blamed.
        const std::string text = R"({"rules": [{"fault": "close"}, )" + c.rule + "]}";
        // Parse is called directly because Script() would report the expected error as a test
        // failure.
        const auto script = ReplyScript::Parse(text, Codec());
        ASSERT_FALSE(script.has_value()) << c.rule;
        EXPECT_NE(script.error().find(c.names), std::string::npos)
            << c.rule << " -> " << script.error();
    }
    std::string many = R"({"reply": {"code": 0, "elements": {)";
    // The values are empty, so the names alone must break the limit: 40 names of 21 or 22
    // characters come to 870 bytes, past 512 before any tag is written around them.
    for (int i = 0; i < 40; ++i) {
        many += (i ? ", " : "") + std::string("\"ElementNamedAtLength") + std::to_string(i) +
                R"(": "")";
    }
    const auto tooMany = ReplyScript::Parse(R"({"rules": [)" + many + "}}}]}", Codec());
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_NE(tooMany.error().find("elements alone take more than 512 bytes"), std::string::npos)
        << tooMany.error();
}

// The reply a scripted action gives, as the server builds it.
std::string ReplyOf(const ScriptAction& action) {
    // The action must carry a reply, since it is dereferenced unchecked; use this only with rules
    // that give one.
    return BuildReply(action.reply->first, action.reply->second, action.elements, Codec());
}

TEST(SimulatorReplies, EchoesStayBoundedAndWellFormedWhateverTheRequestHolds) {
    const ReplyScript script = Script(R"({"rules": [{"reply": {"code": 0,
        "description": "Approved {{field:TxnId}} for {{request:DataCustom/DParam[ParamName=Amount]/ParamVal}}",
        "elements": {"ResponseStandard/AuthCode": "{{int:100000-999999}}",
                     "Echo/Txn": "{{field:TxnId}}{{field:Missing}}"}}}]})");
    // As the request's text has them: markup escaped (else it is no document), bytes raw.
    const std::string hostile[] = {
        "&lt;b&gt;&amp;amp;]]&gt;&quot;'&lt;/b&gt;",
        std::string(400, 'x'),
        [] {
            std::string amps;
            // One hundred ampersands, once escaped again for the reply, take 500 bytes.
            for (int i = 0; i < 100; ++i) amps += "&amp;";  // each grows fivefold in the reply
            return amps;
        }(),
        [] {
            std::string euros;
            // Three bytes a character, 390 in all, so a cut at a byte count that is no multiple of
            // 3 would leave a broken character.
            for (int i = 0; i < 130; ++i) euros += "\xe2\x82\xac";  // a cut could split one
            return euros;
        }(),
        std::string(300, '\xff'),  // no UTF-8 at all
    };
    for (const std::string& value : hostile) {
        Request r;
        // The composer gets one-character markers and the hostile text replaces them afterwards,
        // because composing it directly would escape it again. The first marker of each kind in
        // the text is the one replaced, and none of the values holds a percent sign, so the second
        // replacement cannot land inside the first.
        r.text = test::Compose(test::WithFields({{"TxnId", "@"}, {"Amount", "%"}}));
        r.text.replace(r.text.find('@'), 1, value);
        r.text.replace(r.text.find('%'), 1, value);
        r.read = CheckRequest(r.text, std::nullopt, Codec(), Strictness::Lenient).notification;
        const auto action = script.Decide(1, r.text, r.read);
        ASSERT_TRUE(action.has_value());
        const std::string reply = ReplyOf(*action);
        EXPECT_LE(reply.size(), REPLY_BUFFER_SIZE) << value.substr(0, 20);
        EXPECT_TRUE(CheckWellFormed(reply).has_value()) << reply;
        const auto report = ReadReply(reply, Codec());
        ASSERT_TRUE(report.has_value()) << reply;
        EXPECT_EQ(report->code, "0");
        // The fixed word stands before the first echo, so it must survive however much of the
        // echoed text is cut.
        EXPECT_TRUE(report->description.starts_with("Approved ")) << reply;
    }
    Request plain = With({{"TxnId", "T-1"}, {"Amount", "12.50"}});
    const auto action = script.Decide(1, plain.text, plain.read);
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->reply->second, "Approved T-1 for 12.50");
    ASSERT_EQ(action->elements.size(), 2u);
    // Finds an element by the last name of its path. The name must be one of the two the script
    // writes, because the search result is used without a check for the end.
    const auto at = [&action](const char* last) {
        return std::find_if(action->elements.begin(), action->elements.end(),
                            [last](const ReplyElement& e) { return e.path.back() == last; })
            ->value;
    };
    // The value is random, but each number from 100000 to 999999 has six digits, so only the
    // length can be checked.
    EXPECT_EQ(at("AuthCode").size(), 6u);
    EXPECT_EQ(at("Txn"), "T-1") << "a field the request lacks echoes nothing";
    // The script's AuthCode must join the ResponseStandard that already holds the code and
    // description, not open a second one. The searched text stops before the value because that is
    // random.
    EXPECT_NE(ReplyOf(*action).find("<ResponseStandard><RCode>0</RCode><RDescription>Approved T-1 "
                                    "for 12.50</RDescription><AuthCode>"),
              std::string::npos)
        << ReplyOf(*action);
}

// A reply of a code and a description is written without a DOM: byte for byte what the DOM
// writes, whatever the description holds.
TEST(SimulatorReplies, AReplyIsWrittenAsTheDomWritesIt) {
    const std::string descriptions[] = {
        "",
        "Notification accepted",
        "a & b < c > d \"e\" 'f'",
        "tab\there\r\nnext",
        "\xc3\xa9\xe2\x82\xac",
        std::string(600, '&'),
        "]]>",
        "&amp;",
    };
    for (const std::string& description : descriptions) {
        const std::string fast = BuildReply(-12, description, Codec());
        pugi::xml_document doc;
        pugi::xml_node rs = doc.append_child("NResponse").append_child("ResponseStandard");
        rs.append_child("RCode").text().set("-12");
        // What was kept of a description cut to fit; any other as it was given (a parser would
        // read its CR LF as LF).
        const std::string kept =
            description.size() > 300 ? ReadReply(fast, Codec())->description : description;
        rs.append_child("RDescription").text().set(kept.c_str());
        std::ostringstream dom;
        // Raw format adds no indentation or line breaks, and the declaration is left out, as
        // either would spoil the byte comparison.
        doc.save(dom, "", pugi::format_raw | pugi::format_no_declaration);
        EXPECT_EQ(fast, dom.str()) << description.substr(0, 20);
        EXPECT_LE(fast.size(), REPLY_BUFFER_SIZE);
    }
}

TEST(SimulatorReplies, RandomValuesAndDelaysComeFromTheSeedAndTheRequestNumber) {
    const std::string text = R"({"rules": [{"reply": {"code": 0, "description": "{{uuid}}"},
        "delay_ms": {"uniform": [0, 1000]}}]})";
    const ReplyScript a = Script(text, {.seed = 7});
    const ReplyScript b = Script(text, {.seed = 7});
    const ReplyScript c = Script(text, {.seed = 8});
    const Request r = With({{"A", "1"}});
    // The numbers are not consecutive, and both scripts with seed 7 must still agree at each.
    for (std::uint64_t nth : {1u, 2u, 1000u}) {
        const auto x = a.Decide(nth, r.text, r.read);
        const auto y = b.Decide(nth, r.text, r.read);
        const auto z = c.Decide(nth, r.text, r.read);
        EXPECT_EQ(x->reply->second, y->reply->second);
        EXPECT_EQ(x->delay, y->delay);
        // Only the text is compared across seeds: delays between 0 and 1000 ms could coincide by
        // chance, while two random UUIDs practically cannot.
        EXPECT_NE(x->reply->second, z->reply->second);
    }
    EXPECT_NE(a.Decide(1, r.text, r.read)->reply->second,
              a.Decide(2, r.text, r.read)->reply->second);
}

// The delays of 5,000 requests, sorted.
std::vector<double> Delays(const std::string& delay) {
    // The fixed seed makes the 5,000 draws the same on each run, so the percentile checks cannot
    // pass one time and fail the next. Only the request number varies between draws.
    const ReplyScript script =
        Script(R"({"rules": [{"delay_ms": )" + delay + "}]}", {.seed = 20261217});
    const Request r = With({{"A", "1"}});
    std::vector<double> ms;
    for (std::uint64_t nth = 1; nth <= 5000; ++nth) {
        ms.push_back(static_cast<double>(script.Decide(nth, r.text, r.read)->delay.count()));
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

TEST(SimulatorDelays, DistributionsGiveTheirPercentiles) {
    struct Case {
        std::string delay;
        double p50, p99;
    };
    // For the uniform range the figures follow from its width of 45: 5 + 0.50 * 45 = 27.5 and 5 +
    // 0.99 * 45 = 49.55. A plain number is a constant delay, so both percentiles equal it.
    const Case cases[] = {
        {R"({"lognormal": {"p50": 10, "p99": 80}})", 10, 80},
        {R"({"lognormal": {"p50": 200, "p99": 250}})", 200, 250},
        {R"({"uniform": [5, 50]})", 27.5, 49.55},
        {R"(25)", 25, 25},
    };
    for (const Case& c : cases) {
        const std::vector<double> ms = Delays(c.delay);
        const double p50 = ms[ms.size() / 2];
        // With 5,000 sorted values this is index 4950, and the median above is index 2500. The
        // 99th percentile gets the wider tolerance because fewer samples lie near it: for 10 and
        // 80 the accepted ranges are 9 to 11 and 64 to 96.
        const double p99 = ms[ms.size() * 99 / 100];
        EXPECT_NEAR(p50, c.p50, c.p50 * 0.10) << c.delay;
        EXPECT_NEAR(p99, c.p99, c.p99 * 0.20) << c.delay;
    }
}

TEST(DuplicateMemory, RemembersWithinTheWindowAndForgetsTheOldestPastTheBound) {
    // Times are handed to the memory, so the test steps through a minute without sleeping.
    const Clock::time_point t0{};
    DuplicateMemory memory(10s, 3);
    EXPECT_FALSE(memory.Seen("a", t0));
    EXPECT_TRUE(memory.Seen("a", t0 + 5s)) << "inside the window";
    // 14 s is 9 s after the sighting at 5 s but 14 s after the first, so only a window that each
    // sighting renews gives true here.
    EXPECT_TRUE(memory.Seen("a", t0 + 14s)) << "the window runs from the last sighting";
    EXPECT_FALSE(memory.Seen("a", t0 + 25s)) << "outside it";
    EXPECT_FALSE(memory.Seen("b", t0 + 26s));
    EXPECT_FALSE(memory.Seen("c", t0 + 27s));
    EXPECT_EQ(memory.Forgotten(), 0u);
    EXPECT_FALSE(memory.Seen("d", t0 + 28s)) << "a fourth value: the oldest, a, is forgotten";
    EXPECT_EQ(memory.Forgotten(), 1u);
    // At 29 s the memory holds b, c and d from 26, 27 and 28 s, all within 10 s, so taking a back
    // must push out b, the oldest.
    EXPECT_FALSE(memory.Seen("a", t0 + 29s)) << "forgotten, so new again";
    EXPECT_EQ(memory.Forgotten(), 2u) << "b made way for it";
    EXPECT_TRUE(memory.Seen("c", t0 + 30s));
    EXPECT_TRUE(memory.Seen("d", t0 + 30s));
    // Values past their window are let go without counting as forgotten.
    EXPECT_FALSE(memory.Seen("e", t0 + 60s));
    EXPECT_FALSE(memory.Seen("f", t0 + 60s));
    EXPECT_FALSE(memory.Seen("g", t0 + 60s));
    // The three values held until now were last seen at 29 and 30 s, so by 60 s they had expired
    // and left room for e, f and g.
    EXPECT_EQ(memory.Forgotten(), 2u);
}

TEST(SimulatorRules, ADuplicateRuleRemembersEveryRequestThatReachesIt) {
    // The duplicate rule has a second condition, the user, to show that remembering does not
    // depend on the whole match: reaching the rule is enough. With room for two keys, the calls
    // below build on each other and must keep their order.
    const ReplyScript script = Script(R"({"rules": [
        {"match": {"field": {"Stop": "yes"}}, "reply": {"code": 9}},
        {"match": {"user": "dup-only", "duplicate": {"key": "TxnId", "within_s": 60}},
         "reply": {"code": 94}}]})",
                                      {.maxRemembered = 2});
    const auto as = [](const std::string& user, std::vector<Notification::Field> fields) {
        Notification n = test::WithFields(std::move(fields));
        n.userName = user;
        Request r{test::Compose(n), std::nullopt};
        r.read = CheckRequest(r.text, std::nullopt, Codec()).notification;
        return r;
    };
    EXPECT_EQ(RuleFor(script, as("other", {{"TxnId", "1"}})), 0u) << "remembered, not matched";
    EXPECT_EQ(RuleFor(script, as("dup-only", {{"TxnId", "1"}})), 2u) << "seen before";
    // The first rule takes this request, so its TxnId 2 is not remembered and still counts as new
    // in the next call.
    EXPECT_EQ(RuleFor(script, as("dup-only", {{"TxnId", "2"}, {"Stop", "yes"}})), 1u);
    EXPECT_EQ(RuleFor(script, as("dup-only", {{"TxnId", "2"}})), 0u)
        << "a request an earlier rule took never reached it";
    EXPECT_EQ(RuleFor(script, as("dup-only", {{"Other", "2"}})), 0u) << "no key field";
    // The memory holds 1 and 2 at this point, as the request without a TxnId added nothing; 3
    // pushes out 1.
    EXPECT_EQ(RuleFor(script, as("dup-only", {{"TxnId", "3"}})), 0u);
    EXPECT_EQ(RuleFor(script, as("dup-only", {{"TxnId", "1"}})), 0u) << "forgotten past the bound";
    // 3 made 1 the oldest of three; 1 again made 2 the oldest.
    EXPECT_NE(script.ForgottenText().find("rule 2: 2"), std::string::npos)
        << script.ForgottenText();
}

}  // namespace
}  // namespace zdv::server
