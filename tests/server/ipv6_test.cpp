/*
 * Runs a live server on a literal loopback or unspecified address and exchanges composed requests
 * with it, to check both address families. The fixture lets the system pick the port, so a test
 * starts the server first and then builds its endpoints from the port it got. The server writes to
 * the fixture's log stream, which the tests search for the peer's address in the form proper to
 * its family.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "exchange/exchange.h"
#include "net/endpoint.h"
#include "server/notification_server.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

class FamiliesTest : public testing::Test {
  protected:
    // False when the system has no such address to listen on (IPv6 switched off).
    bool StartServer(const std::string& address) {
        ServerOptions options;
        options.address = address;
        options.port = 0;
        m_server = std::make_unique<NotificationServer>(options, m_codec, m_log);
        if (!m_server->Listen().has_value()) {
            return false;
        }
        m_server->Start();
        return true;
    }
    ExchangeOutcome SendTo(std::vector<Endpoint> endpoints) {
        // The zero byte ends the request on the wire, so it is added after composing.
        const std::string request = test::Compose(test::FreshNotification(), "UTF-8") + '\0';
        ReplyReader reader(m_codec);
        ExchangeEvents none;
        return ExchangeWithServer({"", 0, std::move(endpoints)}, request,
                                  {.timeout = std::chrono::seconds(5)}, reader, none)
            .outcome;
    }
    // The parse result is dereferenced unchecked, so the host must be a numeric address, not a
    // name.
    static Endpoint At(const char* host, std::uint16_t port) {
        return *LiteralEndpoint(host, port);
    }

    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_log;
    // Declared after the log, so it is destroyed before the stream it writes to.
    std::unique_ptr<NotificationServer> m_server;
};

TEST_F(FamiliesTest, AnIpv6ExchangeShowsItsPeerInBrackets) {
    if (!StartServer("::1")) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(m_server->ListeningName(), "[::1]:" + std::to_string(m_server->Port()));
    EXPECT_EQ(SendTo({At("::1", m_server->Port())}), ExchangeOutcome::Reported);
    EXPECT_NE(m_log.str().find(" [::1]:"), std::string::npos) << m_log.str();
}

TEST_F(FamiliesTest, EachEndpointIsTriedInOrder) {
    ASSERT_TRUE(StartServer("127.0.0.1"));
    const std::uint16_t closed = test::UnusedPort();
    // The refused first endpoint must not end the exchange: Reported is possible only through the
    // second one.
    EXPECT_EQ(SendTo({At("127.0.0.1", closed), At("127.0.0.1", m_server->Port())}),
              ExchangeOutcome::Reported);
    EXPECT_EQ(SendTo({At("127.0.0.1", closed)}), ExchangeOutcome::ConnectFailed);
    // Two exchanges, but one request: the second exchange had only the closed port to try.
    EXPECT_EQ(m_server->Requests(), 1u);
}

TEST_F(FamiliesTest, TheUnspecifiedIpv6AddressTakesBothFamilies) {
    if (!StartServer("::")) {
        GTEST_SKIP() << "no IPv6 here";
    }
    EXPECT_EQ(SendTo({At("127.0.0.1", m_server->Port())}), ExchangeOutcome::Reported);
    EXPECT_NE(m_log.str().find(" 127.0.0.1:"), std::string::npos)
        << "an IPv4 client shows as IPv4: " << m_log.str();
}

}  // namespace
}  // namespace zdv::server
