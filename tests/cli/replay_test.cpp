#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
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
    RecordingServer(const std::string& path, const std::string& script, const Text8Codec& codec)
        : recordPath(path) {
        std::remove(path.c_str());
        server::ServerOptions options;
        options.port = 0;
        options.quiet = true;
        options.recordPath = path;
        server = std::make_unique<server::NotificationServer>(options, codec, log);
        if (!script.empty()) {
            auto parsed = server::ReplyScript::Parse(script, codec);
            server->SetScript(std::make_shared<const server::ReplyScript>(std::move(*parsed)));
        }
        EXPECT_TRUE(server->Listen().has_value());
        server->Start();
    }
    ~RecordingServer() { std::remove(recordPath.c_str()); }
    std::vector<nlohmann::json> Lines() const {
        std::ifstream in(recordPath);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
    std::string recordPath;
    std::ostringstream log;
    std::unique_ptr<server::NotificationServer> server;
};

constexpr const char* kLimitScript =
    R"({"rules": [{"match": {"field": {"Amount": "13.00"}}, "reply": {"code": 8}}]})";

// A session with gaps of 250, 400 and 200 ms between four notifications.
void RecordSession(const RecordingServer& target, const Text8Codec& codec) {
    const char* amounts[] = {"1.00", "13.00", "2.00", "3.00"};
    const std::chrono::milliseconds gaps[] = {0ms, 250ms, 400ms, 200ms};
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(gaps[i]);
        const std::string request = Compose(WithFields({{"Amount", amounts[i]}}), "UTF-8") + '\0';
        ReplyReader reader(codec);
        ExchangeEvents none;
        ExchangeWithServer({"127.0.0.1", target.server->Port()}, request,
                           {.timeout = std::chrono::seconds(5)}, reader, none);
    }
}

std::vector<double> Gaps(const std::vector<nlohmann::json>& lines) {
    std::vector<double> at;
    at.reserve(lines.size());
    for (const auto& line : lines) {
        at.push_back(cli::ParseRecording(line.dump(), Text8Codec("UTF-8"))->requests[0].atMs);
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) {
        gaps.push_back(at[i] - at[i - 1]);
    }
    return gaps;
}

TEST(Replay, KeepsTheRecordedPaceOrGoesAsFastAsItCan) {
    const Text8Codec codec("UTF-8");
    const RecordingServer original(testing::TempDir() + "zdv_replay_original.jsonl", kLimitScript,
                                   codec);
    RecordSession(original, codec);
    const std::vector<double> recorded = Gaps(original.Lines());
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
        EXPECT_LT(gap, 100) << "no recorded pause kept at speed 0";
    }
}

// The same session against a server that answers otherwise: the lines that differ are named.
TEST(Replay, ExpectRecordedNamesEveryLineWhoseCodeChanged) {
    const Text8Codec codec("UTF-8");
    const RecordingServer original(testing::TempDir() + "zdv_replay_changed.jsonl", kLimitScript,
                                   codec);
    RecordSession(original, codec);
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

TEST(Replay, ARecordThatIsNotOneIsRefusedNamingTheLine) {
    const std::string path = testing::TempDir() + "zdv_replay_bad.jsonl";
    for (const auto& [text, says] :
         {std::pair{std::string("{\"nope\": 1}\n"), std::string("line 1: not a line of")},
          std::pair{std::string("\n\nnot json\n"), std::string("line 3: not JSON")},
          std::pair{std::string("{\"time\": \"yesterday\", \"code\": 0, \"user\": \"u\"}\n"),
                    std::string("line 1: \"time\" is not a UTC time")}}) {
        std::ofstream(path) << text;
        const Finished r = RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                                    {"--replay", path, "--server", "127.0.0.1", "--port", "1"});
        EXPECT_EQ(r.exit, 2) << text;
        EXPECT_NE(r.err.find(says), std::string::npos) << text << ": " << r.err;
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zdv::test
