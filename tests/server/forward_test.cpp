#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "exchange/reply_report.h"
#include "server/notification_server.h"
#include "server/reply_script.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

// One stand-in in front of another on loopback: the front one forwards, the one behind answers
// by its script.
class ForwardTest : public testing::Test {
  protected:
    void StartUpstream(const std::string& script, FaultMode fault = FaultMode::None) {
        ServerOptions options;
        options.port = 0;
        options.fault = fault;
        m_upstream = Started(options, script, m_upstreamLog);
    }
    void StartFront(UpstreamOptions upstream, const std::string& script = "") {
        // One file per case: CTest runs the cases side by side.
        m_recordPath = testing::TempDir() + "zdv_forward_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
        std::remove(m_recordPath.c_str());
        ServerOptions options;
        options.port = 0;
        options.recordPath = m_recordPath;
        options.upstream = std::move(upstream);
        m_front = Started(options, script, m_frontLog);
    }
    void TearDown() override {
        m_front.reset();
        m_upstream.reset();
        std::remove(m_recordPath.c_str());
    }
    std::unique_ptr<NotificationServer> Started(const ServerOptions& options,
                                                const std::string& script, std::ostream& log) {
        auto server = std::make_unique<NotificationServer>(options, m_codec, log);
        if (!script.empty()) {
            auto parsed = ReplyScript::Parse(script, m_codec);
            EXPECT_TRUE(parsed.has_value()) << parsed.error();
            server->SetScript(std::make_shared<const ReplyScript>(std::move(*parsed)));
        }
        EXPECT_TRUE(server->Listen().has_value());
        server->Start();
        return server;
    }
    UpstreamOptions To(std::uint16_t port, int timeoutMs = 5000) const {
        UpstreamOptions up;
        up.address = "127.0.0.1";
        up.port = port;
        up.timeoutMs = timeoutMs;
        return up;
    }
    // Code and description of the front server's reply, "closed" when there is none.
    std::string Send(const std::string& request) {
        const int fd = test::ConnectTo(m_front->Port());
        test::WriteBytes(fd, request);
        const std::string reply = test::ReadRequest(fd);
        close(fd);
        const auto report = ReadReply(reply, m_codec);
        return report ? report->code + " " + report->description : "closed";
    }
    std::string Composed() const {
        return test::Compose(test::WithFields({{"Amount", "12.50"}}), "UTF-8") + '\0';
    }
    std::vector<nlohmann::json> Record() const {
        std::ifstream in(m_recordPath);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_upstreamLog, m_frontLog;
    std::unique_ptr<NotificationServer> m_upstream, m_front;
    std::string m_recordPath;
};

TEST_F(ForwardTest, TheUpstreamsAnswerComesBackAndTheRecordHoldsBoth) {
    StartUpstream(R"({"rules": [{"reply": {"code": 7, "description": "Card blocked"}}]})");
    StartFront(To(m_upstream->Port()));
    EXPECT_EQ(Send(Composed()), "7 Card blocked");
    EXPECT_EQ(Send(std::string("<NData><Bad") + '\0'), "7 Card blocked")
        << "the check does not block forwarding";
    EXPECT_EQ(m_upstream->Requests(), 2u);
    const auto lines = Record();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["code"], 0) << "the front's own check";
    EXPECT_EQ(lines[0]["fields"][0]["value"], "12.50");
    EXPECT_EQ(lines[0]["upstream"]["code"], 7);
    EXPECT_EQ(lines[0]["upstream"]["description"], "Card blocked");
    EXPECT_GT(lines[0]["upstream"]["reply_bytes"].get<int>(), 0);
    EXPECT_TRUE(lines[0]["upstream"].contains("ms"));
    EXPECT_EQ(lines[1]["code"], 1);
    EXPECT_NE(m_frontLog.str().find("upstream=\"7\""), std::string::npos) << m_frontLog.str();
}

TEST_F(ForwardTest, ScriptsAndTheCheckedModeAnswerWithoutAskingTheUpstream) {
    StartUpstream(R"({"rules": [{"reply": {"code": 7, "description": "Card blocked"}}]})");
    UpstreamOptions up = To(m_upstream->Port());
    up.checkedOnly = true;
    StartFront(up,
               R"({"rules": [{"match": {"nth": 2}, "reply": {"code": 8, "description": "x"}}]})");
    EXPECT_EQ(Send(Composed()), "7 Card blocked");
    EXPECT_EQ(Send(Composed()), "8 x") << "scripted here";
    EXPECT_EQ(Send(std::string("<NData><Bad") + '\0').substr(0, 2), "1 ") << "checked here";
    EXPECT_EQ(m_upstream->Requests(), 1u);
    const auto lines = Record();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].contains("upstream"));
    EXPECT_FALSE(lines[1].contains("upstream"));
    EXPECT_FALSE(lines[2].contains("upstream"));
}

TEST_F(ForwardTest, AnUpstreamThatIsDownOrSilentGetsTheSenderCodeSixSayingWhy) {
    StartFront(To(test::UnusedPort()));
    const std::string down = Send(Composed());
    EXPECT_EQ(down.substr(0, 2), "6 ");
    EXPECT_NE(down.find("upstream 127.0.0.1:"), std::string::npos) << down;
    EXPECT_NE(down.find("cannot connect"), std::string::npos) << down;
    m_front.reset();

    StartUpstream("", FaultMode::Silent);
    StartFront(To(m_upstream->Port(), 200));
    const std::string silent = Send(Composed());
    EXPECT_EQ(silent.substr(0, 2), "6 ");
    EXPECT_NE(silent.find("no answer in time"), std::string::npos) << silent;
    const auto lines = Record();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["upstream"]["error"], "no answer in time");
}

TEST(ParseUpstream, TakesHostAndPortAndRefusesTheRest) {
    const auto ok = ParseUpstream("127.0.0.1:5501");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->address, "127.0.0.1");
    EXPECT_EQ(ok->port, 5501);
    const auto named = ParseUpstream("localhost:5501");
    ASSERT_TRUE(named.has_value()) << named.error();
    EXPECT_EQ(named->address.rfind("127.", 0), 0u) << named->address;
    for (const char* bad :
         {"127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000", ":5501", "127.0.0.1:55x1"}) {
        EXPECT_FALSE(ParseUpstream(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zdv::server
