/*
 * Puts one NotificationServer in front of another on loopback and checks what a sender gets back
 * when the front one forwards. A test starts the upstream first, since the front needs its port,
 * and then sends through the front with Send, or with Open and Collect when several requests must
 * be under way together. What happened is read from the reply, from the servers' request and
 * connection counts, and from the front's record file. The last two tests check the parsing of
 * upstream addresses and the detection of a server that forwards to itself, without starting a
 * server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "exchange/reply_report.h"
#include "server/notification_server.h"
#include "server/reply_script.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

// One stand-in in front of another on loopback: the front one forwards, the one behind answers
// by its script.
class ForwardTest : public testing::Test {
  protected:
    // Port 0 lets the system choose a free port, so tests can run side by side. The port is known
    // only after Listen, through m_upstream->Port().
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
        // Removes what an earlier run may have left, so that Record sees only the lines of this
        // front server.
        std::remove(m_recordPath.c_str());
        ServerOptions options;
        options.port = 0;
        options.recordPath = m_recordPath;
        options.upstream = std::move(upstream);
        m_front = Started(options, script, m_frontLog);
    }
    void TearDown() override {
        // Both servers go before the record file is removed, and the front goes before the
        // upstream it forwards to.
        m_front.reset();
        m_upstream.reset();
        std::remove(m_recordPath.c_str());
    }
    // Returns a server that is already listening and running. An empty script means that none is
    // set. The checks are EXPECT because ASSERT can only be used in functions that return void.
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
    // An IPv6 host has to be passed in brackets, as it is joined to the port with a colon.
    static UpstreamOptions To(std::uint16_t port, int timeoutMs = 5000,
                              const std::string& host = "127.0.0.1") {
        auto up = ParseUpstream(host + ":" + std::to_string(port));
        EXPECT_TRUE(up.has_value()) << up.error();
        up->timeoutMs = timeoutMs;
        return *up;
    }
    // Code and description of the front server's reply, "closed" when there is none.
    std::string Send(const std::string& request) { return Collect(Open(request)); }
    // Sends the request without waiting for the answer. The caller owns the descriptor and hands
    // it to Collect, which closes it.
    int Open(const std::string& request) const {
        const int fd = test::ConnectTo(m_front->Port());
        test::WriteBytes(fd, request);
        return fd;
    }
    // Anything that ReadReply cannot parse also comes back as "closed", not only a connection that
    // ended without a reply.
    std::string Collect(int fd) const {
        const std::string reply = test::ReadRequest(fd);
        close(fd);
        const auto report = ReadReply(reply, m_codec);
        return report ? report->code + " " + report->description : "closed";
    }
    // The zero byte at the end is part of the request as sent. Composed adds it too.
    std::string WithAmount(const std::string& amount) const {
        return test::Compose(test::WithFields({{"Amount", amount}}), "UTF-8") + '\0';
    }
    std::string Composed() const {
        return test::Compose(test::WithFields({{"Amount", "12.50"}}), "UTF-8") + '\0';
    }
    // Reads one JSON object from each line, in the order written. A line that is not JSON makes
    // parse throw, which fails the test.
    std::vector<nlohmann::json> Record() const {
        std::ifstream in(m_recordPath);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    // The codec and the logs are declared before the servers built with them. Members are
    // destroyed in reverse order, so they outlive the servers even if TearDown has not reset them.
    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_upstreamLog, m_frontLog;
    std::unique_ptr<NotificationServer> m_upstream, m_front;
    std::string m_recordPath;
};

TEST_F(ForwardTest, TheUpstreamsAnswerComesBackAndTheRecordHoldsBoth) {
    // A rule without a match applies to any request that reaches the rules.
    StartUpstream(R"({"rules": [{"reply": {"code": 7, "description": "Card blocked"}}]})");
    StartFront(To(m_upstream->Port()));
    EXPECT_EQ(Send(Composed()), "7 Card blocked");
    // The front's check does not block forwarding; the upstream's own check answers it before
    // its rules are tried.
    EXPECT_EQ(Send(std::string("<NData><Bad") + '\0'),
              "1 Malformed request: not well-formed XML: unclosed token at line 1, column 8");
    EXPECT_EQ(m_upstream->Requests(), 2u);
    const auto lines = Record();
    ASSERT_EQ(lines.size(), 2u);
    // The two codes differ on purpose: 0 is what the front found in its own check, while 7 is what
    // the upstream said and what the sender received.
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
    // The front's rule matches only the second request, so the first one finds no rule and is
    // forwarded.
    EXPECT_EQ(Send(Composed()), "7 Card blocked");
    EXPECT_EQ(Send(Composed()), "8 x") << "scripted here";
    EXPECT_EQ(Send(std::string("<NData><Bad") + '\0').substr(0, 2), "1 ") << "checked here";
    // Three requests were sent and one reached the upstream: the second was answered by the rule,
    // the third by the check.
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
    // The old front has to be gone before StartFront deletes and reuses the same record path. That
    // is also why the record below holds one line and not two.
    m_front.reset();

    StartUpstream("", FaultMode::Silent);
    // The 200 ms limit makes the silent case end soon, where the default would take five seconds.
    StartFront(To(m_upstream->Port(), 200));
    const std::string silent = Send(Composed());
    EXPECT_EQ(silent.substr(0, 2), "6 ");
    EXPECT_NE(silent.find("no answer in time"), std::string::npos) << silent;
    const auto lines = Record();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["upstream"]["error"], "no answer in time");
}

// A silent upstream with many forwards under way holds up no one: a request answered here (by
// the script) comes back at once, a forwarded one within the upstream's limit, and each of those
// waiting gets code 6 when its limit is up.
TEST_F(ForwardTest, ASilentUpstreamHoldsNoThreadThatOtherSendersWaitFor) {
    using namespace std::chrono_literals;
    StartUpstream("", FaultMode::Silent);
    // Only an amount of 13.00 matches the rule. Composed sends 12.50, which is forwarded and gets
    // no answer.
    StartFront(To(m_upstream->Port(), 1500),
               R"({"rules": [{"match": {"field": {"Amount": "13.00"}}, "reply": {"code": 8}}]})");
    std::vector<int> waiting;
    waiting.reserve(20);
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(Open(Composed()));
    }
    // The timing starts only when all 20 forwards are known to be waiting at the upstream.
    // Measured earlier, the front might not be under load yet.
    EXPECT_TRUE(test::Eventually([this] { return m_upstream->OpenConnections() == 20; }, 5s));
    auto started = Clock::now();
    EXPECT_EQ(Send(WithAmount("13.00")).substr(0, 2), "8 ");
    // A request stuck behind a forward would wait for up to 1500 ms, so 500 ms tells the two cases
    // apart and still leaves room for a slow machine.
    EXPECT_LT(Clock::now() - started, 500ms) << "a request not forwarded waited";
    started = Clock::now();
    const std::string forwarded = Send(Composed());
    EXPECT_NE(forwarded.find("no answer in time"), std::string::npos) << forwarded;
    // One limit of 1500 ms plus a second of slack. If forwards were waited for one after another,
    // the 20 ahead of this one would take about 30 seconds.
    EXPECT_LT(Clock::now() - started, 1500ms + 1000ms)
        << "a forwarded request waited past its limit";
    // Reads every reply and closes every descriptor that Open returned.
    for (const int fd : waiting) {
        const std::string answer = Collect(fd);
        EXPECT_EQ(answer.substr(0, 2), "6 ") << answer;
    }
}

TEST_F(ForwardTest, ForwardsUnderWayAreBoundedAndPastTheBoundAnsweredAtOnce) {
    using namespace std::chrono_literals;
    StartUpstream("", FaultMode::Silent);
    UpstreamOptions up = To(m_upstream->Port(), 2000);
    up.maxInFlight = 2;
    StartFront(up);
    const int first = Open(Composed());
    const int second = Open(Composed());
    // Both places must be taken before the third request is sent, or it could be forwarded itself.
    EXPECT_TRUE(test::Eventually([this] { return m_upstream->OpenConnections() == 2; }, 5s));
    const auto started = Clock::now();
    const std::string third = Send(Composed());
    // Well below the 2000 ms limit, so the third request was refused and did not wait for a place
    // to come free.
    EXPECT_LT(Clock::now() - started, 500ms);
    EXPECT_EQ(third, "6 Server busy: upstream 127.0.0.1:" + std::to_string(m_upstream->Port()) +
                         ": too many forwards under way");
    // The two forwards that held the places are not disturbed by the refusal. They end with code 6
    // when their own limit is up.
    EXPECT_EQ(Collect(first).substr(0, 2), "6 ");
    EXPECT_EQ(Collect(second).substr(0, 2), "6 ");
}

// Two stand-ins forwarding to each other: each hop holds one forward under way, so the bound
// ends the loop and the sender is answered, instead of requests circling for ever.
TEST_F(ForwardTest, ALoopThroughAnotherStandInEndsAtTheBound) {
    using namespace std::chrono_literals;
    // Each server needs the other's port, so one port has to be fixed before either server starts.
    // Port 0 would not do here, as it is known only after Listen.
    const std::uint16_t backPort = test::UnusedPort();
    UpstreamOptions toBack = To(backPort, 3000);
    toBack.maxInFlight = 4;
    StartFront(toBack);
    ServerOptions back;
    back.address = "127.0.0.1";
    back.port = backPort;
    back.upstream = To(m_front->Port(), 3000);
    back.upstream->maxInFlight = 4;
    m_upstream = Started(back, "", m_upstreamLog);
    const auto started = Clock::now();
    const std::string answer = Send(Composed());
    // Less than the 3000 ms limit of a single forward, which shows that the bound ended the loop
    // and not a timeout.
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(answer.substr(0, 2), "6 ") << answer;
    // The requests are counted only after both sides have closed their connections, when no hop
    // should still be on its way.
    EXPECT_TRUE(test::Eventually(
        [this] { return m_front->OpenConnections() == 0 && m_upstream->OpenConnections() == 0; },
        5s));
    const std::uint64_t requests = m_front->Requests() + m_upstream->Requests();
    // Four forwards from each side make 8 requests, and the sender's own makes 9.
    EXPECT_LE(requests, 9u) << "no more than the bound's hops on each side and the sender's";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_front->Requests() + m_upstream->Requests(), requests) << "still circling";
}

// The upstream is a local variable here, because Started would fail the test on a machine without
// IPv6 where this one skips it.
TEST_F(ForwardTest, AnIpv6UpstreamIsReachedAsItsEndpoint) {
    ServerOptions options;
    options.port = 0;
    options.address = "::1";
    auto upstream = std::make_unique<NotificationServer>(options, m_codec, m_upstreamLog);
    if (!upstream->Listen().has_value()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    upstream->Start();
    StartFront(To(upstream->Port(), 5000, "[::1]"));
    EXPECT_EQ(Send(Composed()), "0 Notification accepted");
    EXPECT_EQ(upstream->Requests(), 1u);
    // The local upstream is destroyed when this function returns, before TearDown runs, so the
    // front that forwards to it is stopped first.
    m_front.reset();
}

TEST(ForwardsToItself, AForwardToTheListeningAddressAndPortIsFound) {
    const auto listening = [](const char* host, std::uint16_t port) {
        // The result is dereferenced unchecked, so only literal addresses that parse may be passed
        // in.
        return *LiteralEndpoint(host, port);
    };
    const auto to = [](const std::string& hostPort) { return *ParseUpstream(hostPort); };
    EXPECT_TRUE(ForwardsToItself(to("127.0.0.1:5803"), listening("127.0.0.1", 5803)));
    EXPECT_TRUE(ForwardsToItself(to("127.0.0.1:5803"), listening("0.0.0.0", 5803)))
        << "listening on all addresses, loopback is one of them";
    // The name is resolved before it is compared, so localhost is recognised as well as the
    // literal address.
    EXPECT_TRUE(ForwardsToItself(to("localhost:5803"), listening("0.0.0.0", 5803)));
    EXPECT_FALSE(ForwardsToItself(to("127.0.0.1:5804"), listening("127.0.0.1", 5803)));
    EXPECT_FALSE(ForwardsToItself(to("127.0.0.2:5803"), listening("127.0.0.1", 5803)))
        << "another loopback address is another listener";
}

TEST(ParseUpstream, TakesHostAndPortAndRefusesTheRest) {
    const auto ok = ParseUpstream("127.0.0.1:5501");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // A literal address gives exactly one endpoint. A name may give several, so for localhost the
    // list only has to be non-empty.
    ASSERT_EQ(ok->endpoints.size(), 1u);
    EXPECT_EQ(EndpointName(ok->endpoints[0]), "127.0.0.1:5501");
    EXPECT_EQ(ok->name, "127.0.0.1:5501");
    const auto v6 = ParseUpstream("[::1]:5501");
    ASSERT_TRUE(v6.has_value()) << v6.error();
    EXPECT_EQ(EndpointName(v6->endpoints.at(0)), "[::1]:5501");
    const auto named = ParseUpstream("localhost:5501");
    ASSERT_TRUE(named.has_value()) << named.error();
    EXPECT_FALSE(named->endpoints.empty());
    // In turn: no port, an empty port, port zero, a port above 65535, no host, and a port with a
    // letter among its digits.
    for (const char* bad :
         {"127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000", ":5501", "127.0.0.1:55x1"}) {
        EXPECT_FALSE(ParseUpstream(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zdv::server
