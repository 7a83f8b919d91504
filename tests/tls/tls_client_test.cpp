// zdv-notify's TLS client against peers this project did not write (openssl s_server) and
// against plain and silent ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tls_options.h"
#include "exchange/exchange.h"
#include "exchange/kept_reply.h"
#include "net/endpoint.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"
#include "tests/support/standin.h"
#include "tests/support/test_certs.h"
#include "tests/tls/openssl_server.h"

namespace zdv {
namespace {

const std::string kReply =
    "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription>"
    "</ResponseStandard></NResponse>";

Destination Where(std::uint16_t port, const cli::TlsOptions& options,
                  const std::string& server = "127.0.0.1") {
    auto endpoints = ResolveDestination(server, port);
    EXPECT_TRUE(endpoints.has_value());
    Destination where{server, port, *endpoints};
    auto context = cli::MakeClientTls(options, server);
    if (!context) {
        ADD_FAILURE() << context.error();
        return where;
    }
    where.tls = *context;
    return where;
}

ExchangeResult Cycle(const Destination& where, int timeoutMs = 5000,
                     tls::ResumeSlot* resume = nullptr) {
    std::string wire = test::ComposedRequest();
    wire.push_back('\0');
    const Text8Codec codec("UTF-8");
    ReplyReader reader(codec);
    KeptReply events;
    return ExchangeWithServer(where, wire, {nullptr, std::chrono::milliseconds(timeoutMs), resume},
                              reader, events);
}

cli::TlsOptions Trusting() {
    cli::TlsOptions o;
    o.enabled = true;
    o.ca = test::Certs().ca;
    return o;
}

struct HandshakeCase {
    const char* name;
    std::vector<std::string> server;  // s_server's options beyond the port
    cli::TlsOptions client;
    ExchangeOutcome outcome;
    const char* reason;  // a part of the reason given; empty when none
};

class AgainstOpensslServer : public testing::TestWithParam<HandshakeCase> {};

TEST_P(AgainstOpensslServer, EndsAsTheServerAndTheSettingsSay) {
    const HandshakeCase& c = GetParam();
    const test::OpensslServer server(c.server, kReply);
    const ExchangeResult r = Cycle(Where(server.Port(), c.client));
    EXPECT_EQ(r.outcome, c.outcome) << r.tlsFailure;
    EXPECT_NE(r.tlsFailure.find(c.reason), std::string::npos) << r.tlsFailure;
    if (c.outcome == ExchangeOutcome::Reported) {
        EXPECT_EQ(r.report->code, "0");
        EXPECT_GT(r.handshakeTime, Clock::duration::zero());
    } else {
        EXPECT_EQ(r.phase, ExchangePhase::Handshake);
    }
}

std::vector<std::string> Presenting(const std::string& cert, const std::string& key,
                                    std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-cert", cert, "-key", key};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<HandshakeCase> HandshakeCases() {
    const test::TestCerts& t = test::Certs();
    const auto server = [&t](std::vector<std::string> more = {}) {
        return Presenting(t.serverCert, t.serverKey, std::move(more));
    };
    cli::TlsOptions systemStore;
    systemStore.enabled = true;
    cli::TlsOptions otherName = Trusting();
    otherName.serverName = "other.example";
    cli::TlsOptions wrongName = Trusting();
    wrongName.serverName = "somewhere.example";
    cli::TlsOptions withCert = Trusting();
    withCert.cert = t.clientCert;
    withCert.key = t.clientKey;
    cli::TlsOptions only13 = Trusting();
    only13.minVersion = tls::Version::V1_3;
    cli::TlsOptions insecure;
    insecure.enabled = true;
    insecure.insecure = true;
    const std::vector<std::string> requireCert = {"-Verify", "1", "-CAfile", t.ca};
    return {
        {"Trusted", server(), Trusting(), ExchangeOutcome::Reported, ""},
        {"TrustedByName", server(), otherName, ExchangeOutcome::TlsFailed, "name mismatch"},
        {"NotTrusted", server(), systemStore, ExchangeOutcome::TlsFailed, "is not trusted"},
        {"NameMismatch", server(), wrongName, ExchangeOutcome::TlsFailed,
         "not for somewhere.example"},
        {"IpNotInCertificate", Presenting(t.otherNameCert, t.otherNameKey), Trusting(),
         ExchangeOutcome::TlsFailed, "not for 127.0.0.1"},
        {"OtherNameAsked", Presenting(t.otherNameCert, t.otherNameKey), otherName,
         ExchangeOutcome::Reported, ""},
        {"Expired", Presenting(t.expiredCert, t.expiredKey), Trusting(), ExchangeOutcome::TlsFailed,
         "has expired"},
        {"InsecureTakesExpired", Presenting(t.expiredCert, t.expiredKey), insecure,
         ExchangeOutcome::Reported, ""},
        {"ClientCertificateAsked13", server(requireCert), Trusting(), ExchangeOutcome::TlsFailed,
         "asked for a client certificate"},
        {"ClientCertificateAsked12", server({"-Verify", "1", "-CAfile", t.ca, "-tls1_2"}),
         Trusting(), ExchangeOutcome::TlsFailed, "asked for a client certificate"},
        {"ClientCertificateGiven", server(requireCert), withCert, ExchangeOutcome::Reported, ""},
        {"NoCommonVersion", server({"-tls1_2"}), only13, ExchangeOutcome::TlsFailed,
         "no common protocol version"},
        {"Tls12Taken", server({"-tls1_2"}), Trusting(), ExchangeOutcome::Reported, ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstOpensslServer, testing::ValuesIn(HandshakeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsClient, APlainServerIsNotSpeakingTls) {
    const test::StandIn plain;
    const ExchangeResult r = Cycle(Where(plain.Port(), Trusting()));
    EXPECT_EQ(r.outcome, ExchangeOutcome::TlsFailed);
    EXPECT_EQ(r.tlsFailure, "the peer is not speaking TLS");
}

// A server that accepts and never answers the ClientHello: the handshake's own time limit.
TEST(TlsClient, ASilentServerIsNoHandshakeWithinTheLimit) {
    const test::Listener silent;  // the kernel accepts; nobody reads
    const auto started = Clock::now();
    const ExchangeResult r = Cycle(Where(silent.Port(), Trusting()), 300);
    EXPECT_EQ(r.outcome, ExchangeOutcome::TlsFailed);
    EXPECT_EQ(r.tlsFailure, "no handshake within 300 ms");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
}

TEST(TlsClient, FilesThatCannotBeUsedAreNamed) {
    const test::TestCerts& t = test::Certs();
    cli::TlsOptions missingCa = Trusting();
    missingCa.ca = t.dir + "/nothing.pem";
    cli::TlsOptions mismatched = Trusting();
    mismatched.cert = t.clientCert;
    mismatched.key = t.serverKey;
    cli::TlsOptions keyAsCert = Trusting();
    keyAsCert.cert = t.clientKey;
    keyAsCert.key = t.clientKey;
    for (const auto& [options, named] :
         {std::pair{missingCa, missingCa.ca}, std::pair{mismatched, t.serverKey},
          std::pair{keyAsCert, t.clientKey}}) {
        const auto context = cli::MakeClientTls(options, "127.0.0.1");
        ASSERT_FALSE(context.has_value());
        EXPECT_NE(context.error().find(named), std::string::npos) << context.error();
    }
}

}  // namespace
}  // namespace zdv
