/*
 * Runs a server with a script of rules and checks what the client receives against what the log
 * and the record keep. The fixture parses the script, gives it to the server before listening and
 * sends each request on a new connection. The counting rules depend on the order in which a test
 * sends, so adding or moving a request changes which rule decides later ones. The record files are
 * read while the server still runs, so a line has to be in the file by the time its reply has
 * arrived. Passwords and masked values must not show in either output.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "compose/request_xml.h"
#include "compose/xml_check.h"
#include "exchange/reply_report.h"
#include "net/clock.h"
#include "server/notification_server.h"
#include "server/reply_script.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

using namespace std::chrono_literals;

// The password comes last and has a default, as most tests care only about the user and the amount
// that the rules match.
std::string Composed(const std::string& user, const std::string& amount,
                     const std::string& password = "hunter2") {
    Notification n = test::WithFields({{"Card", "4111"}, {"Amount", amount}});
    n.userName = user;
    n.password = password;
    return test::Compose(n) + '\0';
}

class ScriptedServerTest : public testing::Test {
  protected:
    // Port and fault time are set here over whatever the test chose; other options pass through.
    // The script goes in before the server starts, so even the first request meets its rules.
    void Start(const std::string& script, ServerOptions options = {}) {
        options.port = 0;
        options.faultMs = 50;
        auto parsed = ReplyScript::Parse(script, m_codec);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        m_server = std::make_unique<NotificationServer>(options, m_codec, m_log);
        m_server->SetScript(std::make_shared<const ReplyScript>(std::move(*parsed)));
        ASSERT_TRUE(m_server->Listen().has_value());
        m_server->Start();
    }
    // The reply's code, "closed" when the server closed without one.
    std::string Send(const std::string& request, std::chrono::milliseconds* took = nullptr) {
        // The clock starts before the connection is made, so the time includes connecting, any
        // scripted delay and reading the reply.
        const auto started = Clock::now();
        const int fd = test::ConnectTo(m_server->Port());
        test::WriteBytes(fd, request);
        const std::string reply = test::ReadRequest(fd);
        close(fd);
        if (took != nullptr) {
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        }
        const auto report = ReadReply(reply, m_codec);
        // A reply that can't be read gives the same word as no reply at all, so this alone doesn't
        // tell a garbage fault from a closed connection.
        return report ? report->code + " " + report->description : "closed";
    }

    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_log;
    std::unique_ptr<NotificationServer> m_server;
};

TEST_F(ScriptedServerTest, EachRuleKindAndTheFirstMatchDecides) {
    // Rules are tried in the order listed and the first match decides. All conditions in one match
    // must hold: request 1 has the module and the card of the last rule but not its amount, and is
    // simply accepted.
    Start(R"({"rules": [
        {"match": {"nth": 2}, "reply": {"code": 7, "description": "Card blocked"}},
        {"match": {"every": 5}, "fault": "close"},
        {"match": {"field": {"Amount": "13.00"}}, "reply": {"code": 8, "description": "Limit"}},
        {"match": {"user": "slow", "type": "ATM_POS Transaction"}, "delay_ms": 300},
        {"match": {"module": "ATM01", "field": {"Card": "4111", "Amount": "99.00"}},
         "reply": {"code": 4, "description": "Both fields"}, "delay_ms": 100}
    ]})");
    std::chrono::milliseconds took{};
    EXPECT_EQ(Send(Composed("a", "1.00")), "0 Notification accepted");            // 1
    // This request fits both the nth rule and the amount rule. The earlier one wins; the next
    // request, with the same amount, then gets 8.
    EXPECT_EQ(Send(Composed("a", "13.00")), "7 Card blocked");                    // 2: nth first
    EXPECT_EQ(Send(Composed("a", "13.00")), "8 Limit");                           // 3: field
    EXPECT_EQ(Send(Composed("slow", "1.00"), &took), "0 Notification accepted");  // 4
    // The rule has a delay and no reply of its own, so the usual answer comes, only later. The
    // bound is a little under 300 ms to allow for rounding.
    EXPECT_GE(took, 280ms);
    // The count behind every takes in all requests so far, those that other rules answered too.
    EXPECT_EQ(Send(Composed("a", "1.00")), "closed");                 // 5: every 5
    EXPECT_EQ(Send(Composed("a", "99.00"), &took), "4 Both fields");  // 6
    EXPECT_GE(took, 90ms);
    // This is request 7, so neither counting rule applies, and without a notification there are no
    // fields to match. The usual refusal goes out.
    EXPECT_EQ(Send(std::string("junk") + '\0').substr(0, 2), "1 ") << "malformed: no field rule";
    // The client saw only a closed connection; the log is where the fault is named.
    EXPECT_NE(m_log.str().find("fault=close"), std::string::npos) << m_log.str();
}

TEST(ReplyScript, ABadScriptIsRefusedWithAMessageThatNamesIt) {
    struct Case {
        std::string script;
        std::string names;
    };
    // Each message has to lead the writer of the script to the spot: the rule's number, counted
    // from 1, or the key at fault. An unknown key is an error rather than ignored, since the
    // misspelled nth would otherwise leave a rule without its condition.
    const Case cases[] = {
        {"not json", "not a JSON script"},
        {R"([])", "the script must be an object"},
        {R"({"rules": {}})", "\"rules\" must be an array"},
        {R"({"rules": [], "extra": 1})", "unknown key \"extra\""},
        {R"({"rules": [{"match": {"nth": 1}}]})", "rule 1: needs a \"reply\""},
        {R"({"rules": [{"match": {"nht": 1}, "fault": "close"}]})", "unknown key \"nht\""},
        {R"({"rules": [{"match": {"nth": "2"}, "fault": "close"}]})",
         "rule 1: \"nth\" must be a whole number"},
        {R"({"rules": [{"match": {"every": 0}, "fault": "close"}]})", "\"every\" must be"},
        {R"({"rules": [{"fault": "explode"}]})", "unknown fault \"explode\""},
        {R"({"rules": [{"fault": "close"}, {"reply": {"description": "x"}}]})",
         R"(rule 2: "reply" needs a "code")"},
        {R"({"rules": [{"delay_ms": -1}]})", "rule 1: \"delay_ms\" must be from 0 to 600000 ms"},
        {R"({"rules": [{"match": {"user": 5}, "fault": "close"}]})", "\"user\" must be a string"},
        {R"({"rules": [{"match": {"field": {"A": 1}}, "fault": "close"}]})", "must be a string"},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        const auto script = ReplyScript::Parse(c.script, codec);
        // Stops at a script that was taken, as there would be no error text to read below.
        ASSERT_FALSE(script.has_value()) << c.script;
        EXPECT_NE(script.error().find(c.names), std::string::npos)
            << c.script << " -> " << script.error();
    }
}

TEST_F(ScriptedServerTest, TheRecordHasALineForEveryRequestAndNeverThePassword) {
    const std::string path = testing::TempDir() + "zdv_record_test.jsonl";
    std::remove(path.c_str());
    ServerOptions options;
    options.recordPath = path;
    options.credentials = Credentials{"teller", "hunter2"};
    // The third request gets the garbage fault; the other three are answered by the usual check.
    Start(R"({"rules": [{"match": {"nth": 3}, "fault": "garbage"}]})", options);
    EXPECT_EQ(Send(Composed("teller", "5.00")), "0 Notification accepted");
    EXPECT_EQ(Send(Composed("teller", "5.00", "wrong")), "3 Authentication failed");
    // The result is not used, because a garbage reply has nothing to compare. What counts is the
    // line it leaves in the record.
    Send(Composed("teller", "\u00e9\u20ac"));
    Send(std::string("<NData><Bad") + '\0');

    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));  // each line is JSON on its own
    }
    // One line each for the accepted, the refused, the faulted and the malformed request. Stopping
    // here keeps the indexes below within range.
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0]["code"], 0);
    EXPECT_EQ(lines[0]["user"], "teller");
    EXPECT_EQ(lines[0]["type"], "ATM_POS Transaction");
    EXPECT_EQ(lines[0]["module"], "ATM01");
    EXPECT_EQ(lines[0]["fields"][0]["name"], "Card");
    EXPECT_EQ(lines[0]["fields"][1]["value"], "5.00");
    // The record tells only whether a password was given and whether it matched, in place of the
    // password.
    EXPECT_EQ(lines[0]["password"]["given"], true);
    EXPECT_EQ(lines[0]["password"]["matched"], true);
    EXPECT_EQ(lines[1]["code"], 3);
    EXPECT_EQ(lines[1]["password"]["matched"], false);
    EXPECT_EQ(lines[2]["fault"], "garbage");
    // Characters of two and three UTF-8 bytes come back unchanged, and the fault on the reply
    // takes nothing from what is recorded of the request.
    EXPECT_EQ(lines[2]["fields"][1]["value"], "\u00e9\u20ac");
    EXPECT_EQ(lines[3]["code"], 1);
    EXPECT_NE(lines[3]["description"].get<std::string>().find("not well-formed"),
              std::string::npos);
    // These keys don't depend on what could be read, so the malformed request has them as well.
    for (const auto& l : lines) {
        EXPECT_TRUE(l.contains("time") && l.contains("peer") && l.contains("bytes") &&
                    l.contains("handling_ms"));
    }
    // Both the right and the wrong password are looked for, plain and in base64. The base64 forms
    // stand without padding, so they match however the end is written.
    for (const char* secret : {"hunter2", "aHVudGVyMg", "wrong", "d3Jvbmc"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    std::remove(path.c_str());
}

// A masked card is masked wherever the server shows it, a reply that echoes it included; the
// sender still gets the reply as scripted.
TEST_F(ScriptedServerTest, MaskedFieldsAreMaskedInTheLogAndTheRecord) {
    const std::string path = testing::TempDir() + "zdv_masked_record.jsonl";
    std::remove(path.c_str());
    ServerOptions options;
    options.recordPath = path;
    // No request has a field named Absent. It is there to show that a line's masked list holds
    // only names found in that request.
    options.masks = {"Card", "Absent"};
    // The placeholder puts the sender's own card number into the description, a second way for it
    // to reach the log and the record beside the field itself.
    Start(R"({"rules": [{"match": {"field": {"Amount": "2.00"}},
                         "reply": {"code": 5, "description": "Card {{field:Card}} declined"}}]})",
          options);
    // The shared helper always sends the same short card number, so this composes requests with a
    // card of the test's choice.
    const auto send = [this](const std::string& card, const std::string& amount) {
        Notification n = test::WithFields({{"Card", card}, {"Amount", amount}});
        return Send(test::Compose(n) + '\0');
    };
    EXPECT_EQ(send("4111222233334444", "1.00"), "0 Notification accepted");
    // The reply carries the number in clear, as masking applies to what the server writes down,
    // not to what it sends.
    EXPECT_EQ(send("4111222233335555", "2.00"), "5 Card 4111222233335555 declined");
    EXPECT_EQ(send("12", "1.00"), "0 Notification accepted");

    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // Both outputs are joined, so one search for a clear number covers them.
    const std::string both = text + m_log.str();
    for (const char* clear : {"4111222233334444", "4111222233335555"}) {
        EXPECT_EQ(both.find(clear), std::string::npos) << clear << " in\n" << both;
    }
    // The first six and the last four digits stay and each one between becomes a star: 16 digits
    // give six stars.
    EXPECT_NE(m_log.str().find("\"Card\"=\"411122******4444\""), std::string::npos) << m_log.str();
    EXPECT_NE(m_log.str().find("Card 411122******5555 declined"), std::string::npos) << m_log.str();
    std::istringstream in(text);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["fields"][0]["value"], "411122******4444");
    EXPECT_EQ(lines[0]["fields"][1]["value"], "1.00") << "other fields as they came";
    EXPECT_EQ(lines[0]["masked"], nlohmann::json::array({"Card"})) << "only the fields it had";
    EXPECT_EQ(lines[1]["description"], "Card 411122******5555 declined");
    EXPECT_EQ(lines[2]["fields"][0]["value"], "12") << "too short to hide anything";
    std::remove(path.c_str());
}

// Port checks before and between requests (connect, close, not a byte) are no requests: the
// script's nth and every count requests only, and neither the log nor the record holds them.
// A description a script gives may hold what XML 1.0 forbids: the reply stays a document a
// conforming parser reads, the characters as U+FFFD, nothing cut.
TEST_F(ScriptedServerTest, ARepliedDescriptionHoldsOnlyCharactersXmlAllows) {
    // The raw string leaves the escapes to the JSON parser, which turns them into the characters
    // 1, 0 and 31. The zero is the hardest, as a zero byte inside the reply would end it early.
    Start(
        R"({"rules": [{"match": {"nth": 1}, "reply": {"code": 7, "description": "a\u0001b\u0000c\u001fd"}}]})");
    // The connection is made by hand, as Send gives back only the code and the description and
    // this needs the raw reply.
    const int fd = test::ConnectTo(m_server->Port());
    test::WriteBytes(fd, Composed("u", "1.00"));
    const std::string reply = test::ReadRequest(fd);
    close(fd);
    // The zero byte that ends the reply is no part of the document, so only the text before it is
    // checked.
    EXPECT_TRUE(CheckWellFormed(std::string(TextBeforeZero(reply))).has_value()) << reply;
    const auto report = ReadReply(reply, m_codec);
    ASSERT_TRUE(report.has_value()) << reply;
    // The literal is split before each letter because b, c and d are hex digits and would be taken
    // into the escape ahead of them. The three bytes are U+FFFD in UTF-8, one for each forbidden
    // character.
    EXPECT_EQ(report->description,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD"
              "d");
}

TEST_F(ScriptedServerTest, ProbesAreNotRequests) {
    const std::string path = testing::TempDir() + "zdv_probe_record.jsonl";
    std::remove(path.c_str());
    ServerOptions options;
    options.recordPath = path;
    // The two rules make a miscount visible: if probes counted, the first real request would be
    // number 3 and match neither, and the second would be number 5.
    Start(R"({"rules": [{"match": {"nth": 1}, "reply": {"code": 7, "description": "first"}},
                         {"match": {"every": 2}, "reply": {"code": 8, "description": "even"}}]})",
          options);
    const auto probe = [this] {
        const int fd = test::ConnectTo(m_server->Port());
        ASSERT_GE(fd, 0);
        close(fd);
    };
    // Here the server sees the end of the input while the client can still read, so it can be seen
    // that nothing is sent back.
    const auto halfClosedProbe = [this] {
        const int fd = test::ConnectTo(m_server->Port());
        ASSERT_GE(fd, 0);
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(test::ReadRequest(fd), "") << "closed without an answer";
        close(fd);
    };
    probe();
    halfClosedProbe();
    EXPECT_EQ(Send(Composed("a", "1.00")), "7 first");
    probe();
    EXPECT_EQ(Send(Composed("a", "1.00")), "8 even");
    // The server may notice that a probe has closed only after it has answered a later request, so
    // the summary is polled until all three are in it.
    ASSERT_TRUE(test::Eventually([&] {
        return m_server->SummaryText().find("probes (closed before a byte): 3") !=
               std::string::npos;
    })) << m_server->SummaryText();
    EXPECT_EQ(m_server->Requests(), 2u);
    EXPECT_NE(m_server->SummaryText().find("requests: 2\n"), std::string::npos);
    std::ifstream file(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);) {
        ++lines;
    }
    // Two requests, two lines: none of the three probes has left one, nor in the log counted
    // below.
    EXPECT_EQ(lines, 2u);
    std::istringstream log(m_log.str());
    std::size_t logged = 0;
    for (std::string line; std::getline(log, line);) {
        ++logged;
    }
    EXPECT_EQ(logged, 2u) << m_log.str();
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zdv::server
