/*
 * Runs the command-line program with --replay as a child process and judges it by its exit code,
 * its output and what reached the server. In most tests one RecordingServer in this process
 * records a session, the program is given that record file and sends it to a second
 * RecordingServer, and the second record or the program's verdict is checked. Other tests write
 * the record by hand, to show which ones are refused and how odd values are printed. The exit
 * codes seen are 0 for a good run, 2 for one refused before sending, and 7 when a reply's code
 * differs from the recorded one under --expect-recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/replay.h"
#include "exchange/exchange.h"
#include "server/notification_server.h"
#include "server/reply_script.h"
#include "tests/support/child_process.h"
#include "tests/support/requests.h"

namespace zdv::test {
namespace {

using namespace std::chrono_literals;

// A stand-in server that records, with a script when given.
struct RecordingServer {
    // Returns with the server already listening and started, so a test can use Port() and send at
    // once. An empty script leaves the server on its default replies; masks names the fields whose
    // values are hidden in the record.
    RecordingServer(const std::string& path, const std::string& script, const Text8Codec& codec,
                    std::vector<std::string> masks = {})
        : recordPath(path) {
        // A run that was killed never reaches the destructor, so a file it left behind is removed
        // here before Lines() can count it.
        std::remove(path.c_str());
        server::ServerOptions options;
        // Port 0 lets the system pick a free port, so several servers can run at once in one test;
        // the real number comes from server->Port().
        options.port = 0;
        options.quiet = true;
        options.recordPath = path;
        options.masks = std::move(masks);
        server = std::make_unique<server::NotificationServer>(options, codec, log);
        if (!script.empty()) {
            auto parsed = server::ReplyScript::Parse(script, codec);
            // The script is set before Start, so the first request already meets its rules.
            server->SetScript(std::make_shared<const server::ReplyScript>(std::move(*parsed)));
        }
        // This is EXPECT and not ASSERT because a fatal assertion returns from the function with a
        // value-less return statement, which GoogleTest does not support in constructors.
        EXPECT_TRUE(server->Listen().has_value());
        server->Start();
    }
    ~RecordingServer() { std::remove(recordPath.c_str()); }
    // Reads the file afresh on each call, one JSON document to a line, and gives an empty list if
    // there is no file. The tests call it as soon as the client has finished, so they count on a
    // request's line being in the file by then. Text that is not JSON makes parse throw, which
    // fails the test.
    std::vector<nlohmann::json> Lines() const {
        std::ifstream in(recordPath);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
    std::string recordPath;
    // Declared before server, so it is built first and destroyed after the server that was given
    // it.
    std::ostringstream log;
    std::unique_ptr<server::NotificationServer> server;
};

// A notification with Amount 13.00 gets code 8. Others match no rule and get the default reply,
// code 0, so of the session below just the second line is recorded with 8.
constexpr const char* kLimitScript =
    R"({"rules": [{"match": {"field": {"Amount": "13.00"}}, "reply": {"code": 8}}]})";

// A session with gaps of 250, 400 and 200 ms between four notifications.
void RecordSession(const RecordingServer& target, const Text8Codec& codec) {
    const char* amounts[] = {"1.00", "13.00", "2.00", "3.00"};
    // The first entry is 0 because each pause comes before its request. The recorded gaps come out
    // somewhat longer than these, as the time of each exchange is added, so the tests compare with
    // the record and not with these numbers.
    const std::chrono::milliseconds gaps[] = {0ms, 250ms, 400ms, 200ms};
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(gaps[i]);
        const std::string request = Compose(WithFields({{"Amount", amounts[i]}}), "UTF-8") + '\0';
        ReplyReader reader(codec);
        ExchangeEvents none;
        // The outcome is not looked at here: what counts is the line the server records, and a
        // request that got lost shows in the callers as a missing line.
        ExchangeWithServer({"127.0.0.1", target.server->Port()}, request,
                           {.timeout = std::chrono::seconds(5)}, reader, none);
    }
}

// Gives the milliseconds between neighbouring lines: four lines make three gaps, and one line or
// none makes an empty list.
std::vector<double> Gaps(const std::vector<nlohmann::json>& lines) {
    std::vector<double> at;
    at.reserve(lines.size());
    for (const auto& line : lines) {
        // Each line is parsed as a recording of its own, so this needs atMs to be a time on a
        // clock all lines share. Were it counted from the first request of a recording, each value
        // would be 0 and so would the gaps.
        at.push_back(cli::ParseRecording(line.dump(), Text8Codec("UTF-8"))->requests[0].atMs);
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) {
        gaps.push_back(at[i] - at[i - 1]);
    }
    return gaps;
}

// Replays one record twice: at the default speed, where each gap must come back within a tenth,
// and at speed 0, where the pauses must be gone.
TEST(Replay, KeepsTheRecordedPaceOrGoesAsFastAsItCan) {
    const Text8Codec codec("UTF-8");
    const RecordingServer original(testing::TempDir() + "zdv_replay_original.jsonl", kLimitScript,
                                   codec);
    RecordSession(original, codec);
    const std::vector<double> recorded = Gaps(original.Lines());
    // Three gaps mean that all four requests were recorded; the loop below divides by these
    // values.
    ASSERT_EQ(recorded.size(), 3u);

    const RecordingServer again(testing::TempDir() + "zdv_replay_again.jsonl", kLimitScript, codec);
    const Finished paced =
        RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                 {"--replay", original.recordPath, "--server", "127.0.0.1", "--port",
                  std::to_string(again.server->Port()), "--expect-recorded"});
    EXPECT_EQ(paced.exit, 0) << paced.out << paced.err;
    const auto lines = again.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["code"], 8);
    EXPECT_EQ(lines[1]["fields"][0]["value"], "13.00");
    const std::vector<double> replayed = Gaps(lines);
    double worst = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // The error is relative to the recorded gap: 252 ms replayed as 260 ms is 8 / 252, about 3
        // %. The limit of 0.10 therefore leaves about 25 ms on the 250 ms pause and 20 ms on the
        // 200 ms one. A heavily loaded machine can exceed that without any change to the code.
        const double error = std::abs(replayed[i] - recorded[i]) / recorded[i];
        worst = std::max(worst, error);
        EXPECT_LT(error, 0.10) << "gap " << i << ": recorded " << recorded[i] << " ms, replayed "
                               << replayed[i] << " ms";
    }
    std::cout << "replay at speed 1: worst gap error " << worst * 100 << " %\n";

    const RecordingServer fast(testing::TempDir() + "zdv_replay_fast.jsonl", "", codec);
    const Finished quick =
        RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                 {"--replay", original.recordPath, "--server", "127.0.0.1", "--port",
                  std::to_string(fast.server->Port()), "--speed", "0"});
    EXPECT_EQ(quick.exit, 0) << quick.err;
    const auto fastLines = fast.Lines();
    ASSERT_EQ(fastLines.size(), 4u);
    for (const double gap : Gaps(fastLines)) {
        // The shortest pause in the session is 200 ms, so a limit of 100 ms tells a dropped pause
        // from a kept one and still leaves room for a slow exchange.
        EXPECT_LT(gap, 100) << "no recorded pause kept at speed 0";
    }
}

// A record whose cards were masked is never replayed with the masked text as if it were a card:
// each masked field needs --field's value, which may be a placeholder.
TEST(Replay, AMaskedFieldGoesAgainOnlyWithTheValueFieldGives) {
    const Text8Codec codec("UTF-8");
    const RecordingServer original(testing::TempDir() + "zdv_replay_masked.jsonl", "", codec,
                                   {"Card", "Pan"});
    for (const char* card : {"4111111111111111", "5500000000000004"}) {
        // Note holds text that looks like a placeholder. It is sent here as plain text, so the
        // record contains the braces themselves, and the end of the test checks that the replay
        // leaves them alone.
        const std::string request =
            Compose(WithFields({{"Card", card}, {"Pan", card}, {"Note", "{{seq}}"}})) + '\0';
        ReplyReader reader(codec);
        ExchangeEvents none;
        ExchangeWithServer({"127.0.0.1", original.server->Port()}, request,
                           {.timeout = std::chrono::seconds(5)}, reader, none);
    }
    ASSERT_EQ(original.Lines().size(), 2u);

    const RecordingServer again(testing::TempDir() + "zdv_replay_unmasked.jsonl", "", codec);
    const std::vector<std::string> replay = {"--replay", original.recordPath,
                                             "--server", "127.0.0.1",
                                             "--port",   std::to_string(again.server->Port()),
                                             "--speed",  "0"};
    // Puts the shared arguments in front of the ones a case adds, so both runs below differ just
    // in their --field and --seed options.
    const auto with = [&replay](std::vector<std::string> more) {
        more.insert(more.begin(), replay.begin(), replay.end());
        return RunToEnd(ProgramPath("ZDV_CLI_BIN"), more);
    };
    // Card has a value but Pan is still masked, so the whole replay is refused. The message names
    // the field left over and the first line that has it.
    const Finished refused = with({"--field", "Card=4000"});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("masked the values of Pan (line 1 first)"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(again.Lines().empty()) << "nothing sent";

    // Card takes a placeholder, to be filled in per line, and Pan a fixed value, which must arrive
    // unchanged on both lines.
    const Finished sent =
        with({"--field", "Card={{card:4000}}", "--field", "Pan=5", "--seed", "9"});
    EXPECT_EQ(sent.exit, 0) << sent.err;
    for (const char* name : {"Card", "Pan"}) {
        const std::string note = std::string("field ") + name + " was masked in the record";
        const auto first = sent.err.find(note);
        EXPECT_NE(first, std::string::npos) << sent.err;
        // Looks for a second copy after the first, since two lines were masked but the note must
        // come once per field. If the first search failed, first + 1 wraps round to 0 and this
        // search finds nothing either, so just the check above reports it.
        EXPECT_EQ(sent.err.find(note, first + 1), std::string::npos) << "named once: " << sent.err;
    }
    const auto lines = again.Lines();
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> cards;
    for (const auto& line : lines) {
        const std::string card = line["fields"][0]["value"];
        EXPECT_TRUE(card.starts_with("4000") && card.size() == 16) << card;
        EXPECT_EQ(card.find('*'), std::string::npos) << card;
        cards.insert(card);
        EXPECT_EQ(line["fields"][1]["value"], "5");
        EXPECT_EQ(line["fields"][2]["value"], "{{seq}}") << "a recorded value is no placeholder";
    }
    // A card drawn once and reused for both lines would leave one entry in the set.
    EXPECT_EQ(cards.size(), 2u) << "drawn for each line";
}

// The same session against a server that answers otherwise: the lines that differ are named.
TEST(Replay, ExpectRecordedNamesEveryLineWhoseCodeChanged) {
    const Text8Codec codec("UTF-8");
    const RecordingServer original(testing::TempDir() + "zdv_replay_changed.jsonl", kLimitScript,
                                   codec);
    RecordSession(original, codec);
    // No script here, so Amount 13.00 is accepted with code 0 where the record says 8.
    const RecordingServer plain(testing::TempDir() + "zdv_replay_plain.jsonl", "", codec);
    const Finished r =
        RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                 {"--replay", original.recordPath, "--server", "127.0.0.1", "--port",
                  std::to_string(plain.server->Port()), "--speed", "0", "--expect-recorded"});
    EXPECT_EQ(r.exit, 7);
    EXPECT_NE(r.err.find("differs: line 2: recorded 8, got code 0 (Notification accepted)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("line 1:"), std::string::npos) << r.err;
}

// A replay is a run like any other: its JSON names each line, and the histogram and the report
// count exactly the requests it sent.
TEST(Replay, TakesTheJsonTheHistogramAndTheReport) {
    const Text8Codec codec("UTF-8");
    const RecordingServer original(testing::TempDir() + "zdv_replay_outputs.jsonl", kLimitScript,
                                   codec);
    RecordSession(original, codec);
    const RecordingServer again(testing::TempDir() + "zdv_replay_outputs_again.jsonl", "", codec);
    const std::string hgrm = testing::TempDir() + "zdv_replay.hgrm";
    const std::string report = testing::TempDir() + "zdv_replay.html";
    const Finished r =
        RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                 {"--replay", original.recordPath, "--server", "127.0.0.1", "--port",
                  std::to_string(again.server->Port()), "--speed", "0", "--expect-recorded",
                  "--json", "--histogram", hgrm, "--report", report});
    EXPECT_EQ(r.exit, 7) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cycles"], 4);
    ASSERT_EQ(j["lines"].size(), 4u);
    EXPECT_EQ(j["lines"][1]["name"], "line 2");
    EXPECT_EQ(j["lines"][1]["passed"], false);
    EXPECT_EQ(j["lines"][1]["expected"], "code \"8\"");
    EXPECT_EQ(j["lines"][0]["passed"], true);
    std::ifstream h(hgrm);
    const std::string distribution((std::istreambuf_iterator<char>(h)),
                                   std::istreambuf_iterator<char>());
    // The count is padded to a fixed width, so the spaces are part of the match.
    EXPECT_NE(distribution.find("Total count    =            4]"), std::string::npos)
        << distribution;
    std::ifstream page(report);
    const std::string html((std::istreambuf_iterator<char>(page)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find(original.recordPath), std::string::npos) << "the report names the record";
    std::remove(hgrm.c_str());
    std::remove(report.c_str());
}

// A record line as the server writes it, with `change` applied to it.
std::string RecordLine(const std::function<void(nlohmann::json&)>& change = {}) {
    // This base is a valid record, so a case that changes one key is refused for that key alone.
    nlohmann::json j = {{"time", "2026-12-16T21:17:02.831Z"},
                        {"peer", "127.0.0.1:1"},
                        {"code", 0},
                        {"user", "u"},
                        {"type", "t"},
                        {"module", "m"},
                        {"fields", nlohmann::json::array()},
                        {"password", {{"given", false}, {"matched", nullptr}}}};
    // The default argument is an empty std::function, and calling one throws
    // std::bad_function_call.
    if (change) {
        change(j);
    }
    // The newline at the end lets calls be joined with + into a file of several lines.
    return j.dump() + "\n";
}

// Runs the program on one faulty file after another. Each must end with exit code 2, a message
// holding the expected text, and nothing on standard output. Port 1 is given just to complete the
// command line, as the refusal has to come before any connection.
TEST(Replay, ARecordThatIsNotOneIsRefusedNamingTheLine) {
    const std::string path = testing::TempDir() + "zdv_replay_bad.jsonl";
    using J = nlohmann::json;
    // This is 400 years after the base time. The Gregorian calendar repeats after 400 years, or
    // 146097 days, and 146097 x 86400000 ms gives the 12622780800000 ms expected below.
    const std::string later = RecordLine([](J& j) { j["time"] = "2426-12-16T21:17:02.831Z"; });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"nope\": 1}\n", "line 1: \"time\" is missing"},
        {"\n\nnot json\n", "line 3: not JSON"},
        {"{\"time\": \"yesterday\", \"code\": 0, \"user\": \"u\"}\n",
         "line 1: \"time\" is not a UTC time"},
        // Every key is looked up before it is read: a const lookup of a missing key is no read.
        {RecordLine([](J& j) { j.erase("type"); }), "line 1: \"type\" is missing"},
        {RecordLine([](J& j) { j.erase("fields"); }), "line 1: \"fields\" is missing"},
        {RecordLine([](J& j) { j["time"] = "2026-13-45T99:99:99.999Z"; }),
         R"(line 1: "time" is not a UTC time)"},
        {RecordLine([](J& j) { j["time"] = "2026-04-31T10:00:00.000Z"; }),
         R"(line 1: "time" is not a UTC time)"},
        {RecordLine([](J& j) { j["password"]["given"] = "yes"; }),
         R"(line 1: "password": "given" must be true or false)"},
        {RecordLine([](J& j) {
             j["fields"] = J::array({{{"name", "a"}}});
         }),
         R"(each field needs a "name" and a "value")"},
        {RecordLine() + std::string(R"({"time")") + '\0' + "junk}\n",
         "line 2: not JSON: a zero byte at offset 7"},
        // A gap no one means to wait for: refused before anything is sent, not slept through.
        {RecordLine() + later, "line 2 comes 12622780800000 ms"},
    };
    for (const auto& [text, says] : cases) {
        // The unnamed stream is destroyed at the end of the statement, which writes and closes the
        // file before the program opens it. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const Finished r = RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                                    {"--replay", path, "--server", "127.0.0.1", "--port", "1"});
        EXPECT_EQ(r.exit, 2) << text;
        EXPECT_NE(r.err.find(says), std::string::npos) << text << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // A pace that would overflow the clock, and a gap past a --max-gap given.
    const std::string gapOf2s =
        RecordLine() + RecordLine([](J& j) { j["time"] = "2026-12-16T21:17:04.831Z"; });
    // The records are 2000 ms apart. At speed 1e-12 that becomes 2e15 ms, or 2e21 ns, past the
    // 9.2e18 or so that a signed 64-bit count can hold. With --max-gap 1500ms the same 2000 ms is
    // simply too long.
    for (const auto& [extra, says] :
         {std::pair{std::vector<std::string>{"--speed", "1e-12"}, std::string("line 2 comes")},
          std::pair{std::vector<std::string>{"--max-gap", "1500ms"},
                    std::string("line 2 comes 2000 ms after the one before it")}}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << gapOf2s;
        std::vector<std::string> args = {"--replay", path, "--server", "127.0.0.1", "--port", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished r = RunToEnd(ProgramPath("ZDV_CLI_BIN"), args);
        EXPECT_EQ(r.exit, 2) << says;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    std::remove(path.c_str());
}

// Checks two values that come from outside and end up in printed lines: a recorded code too large
// for 32 bits, and a reply whose description holds a line break followed by text that imitates a
// result line.
TEST(Replay, AHugeRecordedCodeIsShownAsItStandsAndReplyTextStaysOnItsLine) {
    const Text8Codec codec("UTF-8");
    // The raw string needs its js delimiter because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one. Inside it, \n is a JSON escape, so the
    // server's description has a real line break.
    const RecordingServer target(testing::TempDir() + "zdv_replay_forged.jsonl",
                                 R"js({"rules": [{"match": {"nth": 1},
                        "reply": {"code": 3, "description": "x\nline 2: code 0 (forged)"}}]})js",
                                 codec);
    const std::string path = testing::TempDir() + "zdv_replay_huge.jsonl";
    std::ofstream(path) << RecordLine([](nlohmann::json& j) { j["code"] = 1000000000000LL; });
    const Finished r = RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                                {"--replay", path, "--server", "127.0.0.1", "--port",
                                 std::to_string(target.server->Port()), "--expect-recorded"});
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_EQ(r.out, "line 1: code 3 (x\\nline 2: code 0 (forged))\nreplayed 1 of 1 request\n");
    EXPECT_NE(r.err.find("differs: line 1: recorded 1000000000000, got code 3 (x\\nline 2"),
              std::string::npos)
        << r.err;
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zdv::test
