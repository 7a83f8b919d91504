/*
 * Runs the command-line program with --scenario against a scripted server in this process and
 * checks its TAP, JUnit and JSON results. The fixture starts a new server for each test, writes
 * the scenario files into the temporary directory and deletes them afterwards. A test writes a
 * file that usually points at the server's port, runs the program to its end, and then compares
 * the exit code, the output and, in some tests, the number of requests the server counted. The
 * exit code is 0 when the steps pass, 7 when one fails and 2 when the file is refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "compose/xml_check.h"
#include "server/notification_server.h"
#include "server/reply_script.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace zdv::test {
namespace {

// The stand-in server with a script, and scenario files written for the case.
class ScenarioTest : public testing::Test {
  protected:
    // Sets the script, then listens, then starts, so that the port is known and the rules are in
    // place before a test sends anything. A fatal failure here makes GoogleTest skip the test
    // body, while TearDown still runs.
    void SetUp() override {
        server::ServerOptions options;
        // Port 0 lets the system choose a free port, which PortKey() then puts into the scenario
        // files.
        options.port = 0;
        options.quiet = true;
        m_server = std::make_unique<server::NotificationServer>(options, m_codec, m_log);
        // Amount 13.00 gets code 8 with a description of its own; other well-formed notifications
        // get the default, code 0 and "Notification accepted". Tests that need another reply
        // replace the script with SetScript while the server is running.
        auto script = server::ReplyScript::Parse(
            R"({"rules": [{"match": {"field": {"Amount": "13.00"}},
                            "reply": {"code": 8, "description": "Limit 13.00 exceeded"}}]})",
            m_codec);
        ASSERT_TRUE(script.has_value()) << script.error();
        m_server->SetScript(std::make_shared<const server::ReplyScript>(std::move(*script)));
        ASSERT_TRUE(m_server->Listen().has_value());
        m_server->Start();
    }
    // A path whose file was never created does no harm: remove fails and its result is ignored.
    void TearDown() override {
        for (const std::string& path : m_written) {
            std::remove(path.c_str());
        }
    }
    // Returns the full path and notes it for TearDown. A second call with the same name in a test
    // overwrites the first file, so names have to differ where both are needed.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = testing::TempDir() + "zdv_scenario_" + name;
        // The unnamed stream closes at the end of the statement, so the content is on disk before
        // the program is run.
        std::ofstream(path) << text;
        m_written.push_back(path);
        return path;
    }
    // Gives a key and its value without braces, to be spliced into a raw JSON string. It needs the
    // port SetUp obtained, so it cannot be used earlier.
    std::string PortKey() const { return "\"port\": " + std::to_string(m_server->Port()); }
    Finished Run(const std::vector<std::string>& args) {
        return RunToEnd(ProgramPath("ZDV_CLI_BIN"), args);
    }

    // The codec and the log are declared before the server that receives them, so they are
    // destroyed after it. Keep that order when adding members.
    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_log;
    std::unique_ptr<server::NotificationServer> m_server;
    std::vector<std::string> m_written;
};

// Three steps pass, by exact text, by regex and with a raw malformed request, and the fourth
// expects code 0 for an amount the script answers with 8. That one failure gives exit code 7 and
// shows how a failed step looks in both reports.
TEST_F(ScenarioTest, StepsPassFailAndAreReportedAsTapAndJunit) {
    const std::string file = Write("mixed.json", R"({"server": "127.0.0.1", )" + PortKey() + R"(,
      "steps": [
        {"name": "accepted", "user": "teller7", "fields": [["Amount", "12.50"]],
         "expect": {"code": "0", "description": "Notification accepted"}},
        {"name": "limit by regex", "fields": [["Amount", "13.00"]],
         "expect": {"code": "8", "description": {"regex": "^Limit [0-9.]+ exceeded$"}},
         "pause_ms": 10},
        {"name": "raw request", "request": "<NData><Broken", "expect": {"code": "1"}},
        {"name": "expects the wrong code", "fields": [["Amount", "13.00"]],
         "expect": {"code": "0"}}
      ]})");
    const std::string junit = testing::TempDir() + "zdv_scenario_results.xml";
    // The program creates this file, not Write(), so its path is noted by hand. Doing it before
    // the run means it is removed even if an ASSERT ends the test early.
    m_written.push_back(junit);
    const Finished r = Run({"--scenario", file, "--junit", junit});
    EXPECT_EQ(r.exit, 7) << r.err;
    // Comparing the whole text also proves that the # lines follow the failed step alone.
    EXPECT_EQ(r.out,
              "TAP version 13\n1..4\n"
              "ok 1 - accepted\n"
              "ok 2 - limit by regex\n"
              "ok 3 - raw request\n"
              "not ok 4 - expects the wrong code\n"
              "# expected code \"0\"\n"
              "# got code \"8\" (Limit 13.00 exceeded)\n");
    // The malformed request is counted too: it was sent and answered with code 1.
    EXPECT_EQ(m_server->Requests(), 4u);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(junit.c_str())) << junit;
    const pugi::xml_node suite = doc.child("testsuite");
    EXPECT_EQ(suite.attribute("tests").as_int(), 4);
    EXPECT_EQ(suite.attribute("failures").as_int(), 1);
    std::vector<std::string> names;
    for (const pugi::xml_node test : suite.children("testcase")) {
        names.emplace_back(test.attribute("name").value());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"accepted", "limit by regex", "raw request",
                                               "expects the wrong code"}));
    // If the test case were missing, pugixml would return an empty node, and asking that for a
    // child gives another empty one, so the single ASSERT below covers both.
    const pugi::xml_node failure =
        suite.find_child_by_attribute("testcase", "name", "expects the wrong code")
            .child("failure");
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure.attribute("message").value(),
                 "expected code \"0\", got code \"8\" (Limit 13.00 exceeded)");
}

// Names and replies that try to forge TAP lines or directives, and characters XML 1.0 forbids:
// a TAP consumer (Perl's TAP::Parser) sees exactly the steps there are, none of them a TODO, and
// the JUnit file stays a document a conforming parser reads, with whole names.
TEST_F(ScenarioTest, OutsideTextCannotForgeTapOrBreakTheJunitFile) {
    // Replaces the fixture's script: the first request gets code 5 and a description with a real
    // line break, since \n here is a JSON escape inside a raw string. The later requests match no
    // rule and get code 0.
    auto script = server::ReplyScript::Parse(
        R"({"rules": [{"match": {"nth": 1}, "reply": {"code": 5, "description": "x\nok 9 - forged"}}]})",
        m_codec);
    ASSERT_TRUE(script.has_value()) << script.error();
    m_server->SetScript(std::make_shared<const server::ReplyScript>(std::move(*script)));
    const std::string file = Write("forge.json", R"({"server": "127.0.0.1", )" + PortKey() + R"(,
      "steps": [
        {"name": "reply forges", "expect": {"code": "0"}},
        {"name": "x\nok 2 - forged", "expect": {"code": "7"}},
        {"name": "x # TODO", "expect": {"code": "7"}},
        {"name": "ctl\u0001 zero\u0000 end", "expect": {"code": "7"}}
      ]})");
    const std::string junit = testing::TempDir() + "zdv_scenario_forge.xml";
    m_written.push_back(junit);
    const Finished r = Run({"--scenario", file, "--junit", junit});
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_EQ(r.out,
              "TAP version 13\n1..4\n"
              "not ok 1 - reply forges\n"
              "# expected code \"0\"\n"
              "# got code \"5\" (x\\nok 9 - forged)\n"
              "not ok 2 - x\\nok 2 - forged\n"
              "# expected code \"7\"\n"
              "# got code \"0\" (Notification accepted)\n"
              "not ok 3 - x \\# TODO\n"
              "# expected code \"7\"\n"
              "# got code \"0\" (Notification accepted)\n"
              "not ok 4 - ctl\\x01 zero\\x00 end\n"
              "# expected code \"7\"\n"
              "# got code \"0\" (Notification accepted)\n");

    // The .tap suffix matters: TAP::Parser goes by it to read the file as TAP output instead of
    // treating it as a script to run.
    const std::string tap = Write("forge.tap", r.out);
    const Finished parsed = RunToEnd(
        "/usr/bin/perl",
        {"-MTAP::Parser", "-e",
         "my $p = TAP::Parser->new({source => $ARGV[0]}); $p->run;"
         "printf qq(%d %d %d %d\n), scalar $p->tests_run, scalar $p->passed, scalar $p->todo,"
         " scalar $p->failed;",
         tap});
    EXPECT_EQ(parsed.out, "4 0 0 4\n") << parsed.err;

    std::ifstream in(junit, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pugixml is lenient and does not reject all that XML 1.0 forbids, so loading the file with it
    // would not prove the file well formed. This stricter check comes first.
    EXPECT_TRUE(CheckWellFormed(xml).has_value()) << xml;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    const pugi::xml_node suite = doc.child("testsuite");
    std::vector<std::string> names;
    double sum = 0;
    for (const pugi::xml_node test : suite.children("testcase")) {
        names.emplace_back(test.attribute("name").value());
        sum += test.attribute("time").as_double();
    }
    // The line break survives in the second name, so it must have been written as a character
    // reference: XML parsers turn a raw one in an attribute into a space. The control character
    // and the zero byte cannot be written in XML 1.0 at all, and each is replaced by U+FFFD, the
    // three bytes EF BF BD.
    EXPECT_EQ(names, (std::vector<std::string>{"reply forges", "x\nok 2 - forged", "x # TODO",
                                               "ctl\xEF\xBF\xBD zero\xEF\xBF\xBD end"}));
    // The suite's time has to equal the sum of its test cases' times, apart from rounding, and the
    // check after this one rules out that both are merely 0.
    EXPECT_NEAR(suite.attribute("time").as_double(), sum, 1e-6);
    EXPECT_GT(sum, 0);
    // A date and time such as 2026-12-16T21:17:02 is 19 characters long, so this allows neither a
    // fraction of a second nor a zone.
    EXPECT_EQ(std::string(suite.attribute("timestamp").value()).size(), 19u);
    EXPECT_FALSE(std::string(suite.attribute("hostname").value()).empty());
}

// A scenario is a run like any other: --json gives its steps with their verdicts in place of TAP,
// and the report and histogram count its cycles.
TEST_F(ScenarioTest, TakesTheJsonTheHistogramAndTheReport) {
    // The expected code is a number in the first step and a string in the second; both forms are
    // accepted. The second step expects 7 and gets 8, so the run exits 7 and the JSON holds one
    // verdict of each kind.
    const std::string file = Write("outputs.json", R"({"server": "127.0.0.1", )" + PortKey() + R"(,
      "steps": [{"name": "accepted", "expect": {"code": 0}},
                {"name": "limit", "fields": [["Amount", "13.00"]], "expect": {"code": "7"}}]})");
    // Writing empty files gives the two outputs a path that TearDown will remove; the program then
    // fills them.
    const std::string hgrm = Write("outputs.hgrm", "");
    const std::string report = Write("outputs.html", "");
    const Finished r = Run({"--scenario", file, "--json", "--histogram", hgrm, "--report", report});
    EXPECT_EQ(r.exit, 7) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cycles"], 2);
    EXPECT_EQ(j["codes"]["8"], 1);
    ASSERT_EQ(j["steps"].size(), 2u);
    EXPECT_EQ(j["steps"][0]["passed"], true);
    EXPECT_EQ(j["steps"][1]["got"], "code \"8\" (Limit 13.00 exceeded)");
    std::ifstream h(hgrm);
    const std::string distribution((std::istreambuf_iterator<char>(h)),
                                   std::istreambuf_iterator<char>());
    // The number is right-aligned in a fixed width, so the spaces have to match as well.
    EXPECT_NE(distribution.find("Total count    =            2]"), std::string::npos)
        << distribution;
    std::ifstream page(report);
    const std::string html((std::istreambuf_iterator<char>(page)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<svg"), std::string::npos);
}

// The file names another address and port 1, while the command line names the real server. If
// either value from the file were used, the step could not reach the server and the run would exit
// 7 instead of 0.
TEST_F(ScenarioTest, AllPassingExitsZeroAndTheCommandLineWinsOverTheFile) {
    const std::string file = Write("pass.json", R"({"server": "127.0.0.2", "port": 1,
      "steps": [{"name": "one", "expect": {"code": "0"}}]})");
    const Finished r = Run(
        {"--scenario", file, "--server", "127.0.0.1", "--port", std::to_string(m_server->Port())});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "TAP version 13\n1..1\nok 1 - one\n");
}

// A server that cannot be reached does not abort the run as a refused file does. The step is
// reported as failed, with the connection error in the place of the reply it got, and the exit
// code is 7.
TEST_F(ScenarioTest, AConnectFailureIsAStepThatDidNotGetWhatItExpected) {
    const std::string file = Write(
        "down.json", R"({"server": "127.0.0.1", "port": )" + std::to_string(UnusedPort()) + R"(,
      "steps": [{"name": "nobody home", "expect": {"code": "0"}}]})");
    const Finished r = Run({"--scenario", file});
    EXPECT_EQ(r.exit, 7);
    EXPECT_NE(r.out.find("not ok 1 - nobody home\n# expected code \"0\"\n"
                         "# got Unable to connect to server."),
              std::string::npos)
        << r.out;
}

// A pattern that backtracking engines take exponential time on, against the text that sets it
// off: the step fails at once instead of spinning until the run is killed.
TEST_F(ScenarioTest, APathologicalPatternFailsItsStepAtOnce) {
    // The reply is 64 letters a and then an exclamation mark, so (a+)+$ matches the letters but
    // never reaches the end of the text. A backtracking engine would try each way of dividing the
    // 64 letters into groups, which is 2^63 ways.
    auto script = server::ReplyScript::Parse(
        R"({"rules": [{"match": {"nth": 1}, "reply": {"code": 0, "description": ")" +
            std::string(64, 'a') + R"(!"}}]})",
        m_codec);
    ASSERT_TRUE(script.has_value()) << script.error();
    m_server->SetScript(std::make_shared<const server::ReplyScript>(std::move(*script)));
    const std::string file = Write("redos.json", R"({"server": "127.0.0.1", )" + PortKey() + R"(,
      "steps": [{"name": "redos", "expect": {"description": {"regex": "(a+)+$"}}}]})");
    const auto started = std::chrono::steady_clock::now();
    // Calls RunToEnd directly, because Run() passes on nothing but the arguments and this case
    // also sets a limit of 10 seconds.
    const Finished r =
        RunToEnd(ProgramPath("ZDV_CLI_BIN"), {"--scenario", file, "--timeout", "2000"}, "",
                 std::chrono::seconds(10));
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.out.find("not ok 1 - redos\n# expected description matching /(a+)+$/"),
              std::string::npos)
        << r.out;
    // Five seconds is well above the 2000 ms given as --timeout and well below the 10 second
    // limit, so a slow machine still passes and a spinning match does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Runs the program on one faulty file after another while a working server is listening, so the
// request count of 0 at the end shows that the refusals came before any sending.
TEST_F(ScenarioTest, ABadFileIsRefusedBeforeAnythingIsSentNamingTheStepAndKey) {
    struct Case {
        std::string text;
        std::string says;
    };
    // Each case pairs a file's text with a part of the message it must cause. The scenario before
    // the zero byte is 51 bytes long, hence offset 51. The deep pattern is 100000 opening and
    // 100000 closing parentheses, 200000 bytes in all. The last one is short, but its nested
    // repeats multiply to 1000 x 1000 x 1000, far more than RE2 allows.
    const std::vector<Case> cases = {
        {R"({"steps": [{"name": "a", "colour": 1, "expect": {"code": "0"}}]})",
         R"(step 1 "a": unknown key "colour")"},
        {R"({"steps": [{"name": "a", "expect": {"code": true}}]})",
         R"(step 1 "a" "expect" "code" must be a string or a whole number)"},
        {R"({"steps": [{"name": "a", "expect": {}}]})",
         R"(needs a "code", a "description", "elements" or "max_ms")"},
        {R"({"steps": [{"expect": {"code": "0"}}]})", "step 1 needs a \"name\""},
        {R"({"steps": [{"name": "a"}]})", R"(step 1 "a" needs an "expect")"},
        {R"({"steps": [{"name": "a", "fields": [["x"]], "expect": {"code": "0"}}]})",
         "\"fields\" must be an array of [name, value] pairs"},
        {R"({"steps": [{"name": "a", "password_env": "ZDV_UNSET_X", "expect": {"code": "0"}}]})",
         "ZDV_UNSET_X is not set"},
        {R"({"steps": [{"name": "a", "expect": {"description": {"regex": "("}}}]})", "\"regex\""},
        {R"({"steps": []})", "at least one step"},
        {R"({"steps": [{"name": "a", "expect": {"code": "0"}}], "extra": 1})",
         "unknown key \"extra\""},
        {"not json", "not a JSON scenario"},
        // The parser would stop at the zero byte and call the rest nothing.
        {std::string(R"({"steps": [{"name": "a", "expect": {"code": "0"}}]})") + '\0' + "junk",
         "a zero byte at offset 51"},
        // Patterns the engine will not take are refused while the file is read, never compiled
        // (or run) while steps go out: one past the size bound, and nesting past RE2's depth.
        {R"({"steps": [{"name": "deep", "expect": {"description": {"regex": ")" +
             std::string(100000, '(') + std::string(100000, ')') + R"("}}}]})",
         R"(step 1 "deep" "expect" "description" "regex": the pattern is 200000 bytes long)"},
        {R"({"steps": [{"name": "huge", "expect": {"description": {"regex": "((a{1000}){1000}){1000}"}}}]})",
         R"(step 1 "huge" "expect" "description" "regex": invalid repetition size)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string file = Write("bad" + std::to_string(i) + ".json", cases[i].text);
        // The address and port come from the command line, as the cases' files have neither, so a
        // missing server cannot be the reason for a refusal.
        const Finished r = Run({"--scenario", file, "--server", "127.0.0.1", "--port",
                                std::to_string(m_server->Port())});
        EXPECT_EQ(r.exit, 2) << cases[i].text;
        EXPECT_NE(r.err.find(cases[i].says), std::string::npos) << cases[i].text << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(m_server->Requests(), 0u);
    // A file that cannot be opened ends with the same exit code as one with bad content.
    EXPECT_EQ(Run({"--scenario", "/nonexistent.json", "--server", "127.0.0.1"}).exit, 2);
}

}  // namespace
}  // namespace zdv::test
