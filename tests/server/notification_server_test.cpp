/*
 * Drives a running server over loopback sockets and judges it by its reply codes, its counters,
 * its log and its record. A test fills in the options, starts the server through the fixture,
 * sends raw bytes and turns the reply into a code with the client's own reader. Many limits are
 * checked just at and just past their bound, so the sizes and times in the options and in the
 * requests belong together and have to change together. Where the server acts in its own time, the
 * tests poll for the state they need before going on.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <thread>

#include "compose/request_xml.h"
#include "exchange/reply_report.h"
#include "net/clock.h"
#include "net/unique_fd.h"
#include "server/notification_server.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

using namespace std::chrono_literals;

class ServerTest : public testing::Test {
  protected:
    void StartServer(ServerOptions options) {
        // Port 0 lets the system choose a free port, whatever a test put in its options; Exchange
        // asks the server which one it got.
        options.port = 0;
        m_server = std::make_unique<NotificationServer>(options, m_codec, m_log);
        ASSERT_TRUE(m_server->Listen().has_value());
        m_server->Start();
    }
    // The server goes before the fixture's members do, while the log it writes to still exists.
    void TearDown() override { m_server.reset(); }

    // Sends raw bytes (optionally closing the sending side) and returns the whole reply.
    std::string Exchange(const std::string& bytes, bool halfClose = false) {
        const int fd = test::ConnectTo(m_server->Port());
        EXPECT_GE(fd, 0);
        test::WriteBytes(fd, bytes);
        // Shutting down only the sending side tells the server that no more bytes will come, while
        // the reply can still be read.
        if (halfClose) {
            shutdown(fd, SHUT_WR);
        }
        std::string reply = test::ReadRequest(fd);
        close(fd);
        return reply;
    }

    std::string Code(const std::string& reply) {
        const auto report = ReadReply(reply, m_codec);
        // An unreadable reply turns into text that equals no code, so the failed comparison prints
        // what came back.
        return report ? report->code : "<no report: " + reply + ">";
    }

    std::string Composed(const std::string& password = "hunter2") {
        Notification n = test::WithFields({{"Card", "4111"}});
        n.password = password;
        return test::Compose(n, m_codec.Encoding().c_str()) + '\0';
    }

    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_log;
    std::unique_ptr<NotificationServer> m_server;
};

TEST_F(ServerTest, AnswersEachRequestWithItsCode) {
    ServerOptions options;
    // The bound leaves out the zero byte: 1000 bytes and a zero reach the XML check and get 1,
    // while 1001 bytes without one get 4.
    options.maxRequestBytes = 1000;
    options.readTimeoutMs = 300;
    StartServer(options);
    EXPECT_EQ(Code(Exchange(Composed())), "0");
    EXPECT_EQ(Code(Exchange(std::string("garbage") + '\0')), "1");
    EXPECT_EQ(Code(Exchange(std::string(1001, 'x'))), "4") << "over the bound, no zero byte";
    EXPECT_EQ(Code(Exchange(std::string(1000, 'x') + '\0')), "1") << "at the bound";
    EXPECT_EQ(Code(Exchange("<NData>", true)), "1") << "cut off before the zero byte";
    // The same bytes got code 1 above, when the half-close ended the input. Here the connection
    // stays open, so the 300 ms read limit decides.
    EXPECT_EQ(Code(Exchange("<NData>")), "5") << "no zero byte within the read limit";
    // Refused requests count as well as the accepted one: six exchanges, six requests.
    EXPECT_EQ(m_server->Requests(), 6u);
}

// Nesting that once overflowed the stack of a handler: refused, and the next request is served.
TEST_F(ServerTest, ADeeplyNestedRequestIsRefusedAndServingGoesOn) {
    StartServer({});
    std::string deep =
        "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth>"
        "<UserName>";
    // The pairs add 35,000 times 3 and 35,000 times 4 bytes, 245,000 in all. Code 1 rather than 4
    // shows that the nesting was refused by the check, not by the size limit.
    for (int i = 0; i < 35000; ++i) deep += "<a>";
    for (int i = 0; i < 35000; ++i) deep += "</a>";
    deep += "</UserName><UserPassword/></NAuth></NData>";
    EXPECT_EQ(Code(Exchange(deep + '\0')), "1");
    EXPECT_EQ(Code(Exchange(Composed())), "0");
}

// Clients that send a byte now and then hold a descriptor each, never a thread: a normal client
// beside them is answered at once, and each slow one gets code 5 when its time from arrival is up.
TEST_F(ServerTest, SlowClientsHoldNothingThatANormalClientNeeds) {
    ServerOptions options;
    options.readTimeoutMs = 600;
    StartServer(options);
    std::vector<UniqueFd> slow;
    // Taken before the first connection, so the time measured is not shorter than the server's own
    // count for that client.
    const auto arrived = Clock::now();
    for (int i = 0; i < 100; ++i) {
        slow.emplace_back(test::ConnectTo(m_server->Port()));
        ASSERT_TRUE(slow.back().Valid());
        test::WriteBytes(slow.back().Get(), "<");
    }
    for (int i = 0; i < 5; ++i) {
        const auto started = Clock::now();
        EXPECT_EQ(Code(Exchange(Composed())), "0");
        // Half the 600 ms read limit: an exchange that had to wait for the slow clients to time
        // out would take longer than this.
        EXPECT_LT(Clock::now() - started, 300ms) << "held up by the slow clients";
    }
    test::WriteBytes(slow.front().Get(), "N");  // still trickling: the limit is from arrival
    const std::string reply = test::ReadRequest(slow.front().Get());
    const auto took = Clock::now() - arrived;
    EXPECT_EQ(Code(reply), "5");
    // The upper bound shows that the late byte did not extend the limit again and again; the lower
    // one, a little under 600 ms, that the client was not dropped early.
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 1500ms);
}

TEST_F(ServerTest, ARequestOverTheByteBudgetGetsCodeSixAndTheNextIsServed) {
    ServerOptions options;
    // The request of 1 MiB is within the 4 MiB request limit but over the 256 KiB held-bytes
    // budget, so the answer must be 6, not 4.
    options.maxHeldBytes = 256 << 10;
    options.maxRequestBytes = 4 << 20;
    StartServer(options);
    EXPECT_EQ(Code(Exchange(std::string(1 << 20, 'x') + '\0')), "6");
    EXPECT_NE(m_log.str().find("code=6"), std::string::npos);
    // The refused request must give back what it held, or this small one would be refused too.
    EXPECT_EQ(Code(Exchange(Composed())), "0");
}

// Refused at once, and counted: in the requests, the summary by code and the record.
TEST_F(ServerTest, ConnectionsOverTheCapAreAnsweredAtOnceAndCounted) {
    const std::string record = testing::TempDir() + "zdv_refusals.jsonl";
    // Starts with no file, so the first line read below belongs to this run.
    std::remove(record.c_str());
    ServerOptions options;
    options.maxConnections = 2;
    options.recordPath = record;
    StartServer(options);
    std::vector<UniqueFd> held;
    for (int i = 0; i < 2; ++i) {
        held.emplace_back(test::ConnectTo(m_server->Port()));
        test::WriteBytes(held.back().Get(), "<NData>");
    }
    // A client's connect can return before the server has taken the connection. Without this wait
    // the third client might find a free place and get 0.
    ASSERT_TRUE(test::Eventually([&] { return m_server->OpenConnections() == 2; }));
    const auto started = Clock::now();
    EXPECT_EQ(Code(Exchange(Composed())), "6");
    EXPECT_LT(Clock::now() - started, 1s);
    // The two held connections sent no complete request, so the refusal is the only one counted.
    EXPECT_EQ(m_server->Requests(), 1u);
    EXPECT_NE(m_server->SummaryText().find("requests: 1\n  6  Server busy: 1\n"), std::string::npos)
        << m_server->SummaryText();
    std::ifstream lines(record);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const auto refused = nlohmann::json::parse(line);
    EXPECT_EQ(refused["code"], 6);
    EXPECT_EQ(refused["description"], "Server busy: too many connections");
    EXPECT_FALSE(std::getline(lines, line)) << "one line per refusal";
    held.clear();
    // The server learns of the closed connections in its own time, so the request is repeated
    // until a place is free and it gets 0.
    EXPECT_TRUE(test::Eventually([&] { return Code(Exchange(Composed())) == "0"; }));
    std::remove(record.c_str());
}

TEST_F(ServerTest, ChecksCredentialsWhenConfigured) {
    ServerOptions options;
    options.credentials = Credentials{"<username>", "hunter2"};
    StartServer(options);
    EXPECT_EQ(Code(Exchange(Composed("hunter2"))), "0");
    EXPECT_EQ(Code(Exchange(Composed("hunter3"))), "3");
}

TEST_F(ServerTest, RejectsEveryNthNotificationInTestMode) {
    ServerOptions options;
    options.rejectEvery = 3;
    StartServer(options);
    std::string codes;
    for (int i = 0; i < 6; ++i) {
        codes += Code(Exchange(Composed()));
    }
    // The count runs over the whole server, not per connection: requests 3 and 6 get code 9, the
    // other four get 0.
    EXPECT_EQ(codes, "009009");
}

TEST_F(ServerTest, LogsOneLinePerNotificationWithoutThePassword) {
    StartServer({});
    Exchange(Composed("hunter2"));
    Exchange(std::string("x") + '\0');  // each line is written before its reply goes out
    const std::string log = m_log.str();
    // Two newlines for two requests also shows that the quoted XML error brought no line break of
    // its own into the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("code=0 user=\"<username>\" type=\"ATM_POS Transaction\" "
                       "module=\"ATM01\" \"Card\"=\"4111\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("code=1 (Malformed request: not well-formed XML: "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    // The base64 text is searched without its padding, so the check doesn't depend on how the end
    // is written.
    EXPECT_EQ(log.find("aHVudGVyMg"), std::string::npos) << "nor its base64 form";
}

TEST_F(ServerTest, ServesConnectionsAtOnceAndStopsWhileHoldingThem) {
    ServerOptions options;
    options.fault = FaultMode::Silent;
    StartServer(options);
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        const int fd = test::ConnectTo(m_server->Port());
        ASSERT_GE(fd, 0);
        test::WriteBytes(fd, Composed());
        held.push_back(fd);
    }
    // Waiting for the count makes sure that Stop meets three connections whose requests were read
    // and which still await a reply.
    EXPECT_TRUE(test::Eventually([&] { return m_server->Requests() == 3; }))
        << "all three read at once";
    const auto started = Clock::now();
    m_server->Stop();
    EXPECT_LT(Clock::now() - started, 1s);
    // The clients close only after Stop has returned, so their leaving can't be what let it
    // finish.
    for (const int fd : held) {
        close(fd);
    }
}

TEST(ParseFaultMode, KnowsEveryModeByName) {
    // Each mode goes to its name and back, so the naming and the parsing must agree. The list is
    // written by hand: a new mode has to be added here to be covered.
    for (const FaultMode mode :
         {FaultMode::None, FaultMode::Close, FaultMode::Silent, FaultMode::Oversize,
          FaultMode::Split, FaultMode::Garbage, FaultMode::Delay, FaultMode::Reset}) {
        EXPECT_EQ(ParseFaultMode(FaultModeName(mode)), mode);
    }
    EXPECT_FALSE(ParseFaultMode("bogus").has_value());
}

}  // namespace
}  // namespace zdv::server
