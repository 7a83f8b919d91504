// zdv-notify's TLS client against peers this project did not write (openssl s_server) and
// against plain and silent ones.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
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
#include "tls/loader.h"

namespace zdv {
namespace {

// What the OpenSSL server sends once a client is connected; the tests look for its RCode as the
// report's code.
const std::string kReply =
    "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription>"
    "</ResponseStandard></NResponse>";

// Builds a destination with its TLS context. server is the address connected to and also the name
// the certificate is checked against, unless options.serverName gives another.
Destination Where(std::uint16_t port, const cli::TlsOptions& options,
                  const std::string& server = "127.0.0.1") {
    auto endpoints = ResolveDestination(server, port);
    EXPECT_TRUE(endpoints.has_value());
    Destination where{server, port, *endpoints};
    auto context = cli::MakeClientTls(options, server);
    if (!context) {
        // A fatal assertion cannot be used in a function returning a value, so the failure is
        // recorded and the destination goes back without TLS.
        ADD_FAILURE() << context.error();
        return where;
    }
    where.tls = *context;
    return where;
}

// Runs one whole exchange. Its codec, reader and kept reply are fresh for the call; a resume slot,
// when given, is what carries over from one call to the next.
ExchangeResult Cycle(const Destination& where, int timeoutMs = 5000,
                     tls::ResumeSlot* resume = nullptr) {
    std::string wire = test::ComposedRequest();
    // The zero byte ends the request on the wire and is not part of the composed text.
    wire.push_back('\0');
    const Text8Codec codec("UTF-8");
    ReplyReader reader(codec);
    KeptReply events;
    return ExchangeWithServer(where, wire, {nullptr, std::chrono::milliseconds(timeoutMs), resume},
                              reader, events);
}

// The starting point for settings that differ in one respect: TLS on and the test CA trusted.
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

const char* NameOf(tls::Transport t) {
    return t == tls::Transport::Memory ? "Memory" : "Socket";
}

// Every case over either transport: the session on the socket, or the cycle carrying its bytes.
class AgainstOpensslServer
    : public testing::TestWithParam<std::tuple<HandshakeCase, tls::Transport>> {};

TEST_P(AgainstOpensslServer, EndsAsTheServerAndTheSettingsSay) {
    const auto& [c, transport] = GetParam();
    // Started anew for each case and told to accept one connection (-naccept 1), so a case can run
    // just one exchange against it.
    const test::OpensslServer server(c.server, kReply);
    Destination where = Where(server.Port(), c.client);
    where.transport = transport;
    const ExchangeResult r = Cycle(where);
    EXPECT_EQ(r.outcome, c.outcome) << r.tlsFailure;
    // An empty reason is found at position 0 of any string, so successful cases pass this check
    // too.
    EXPECT_NE(r.tlsFailure.find(c.reason), std::string::npos) << r.tlsFailure;
    if (c.outcome == ExchangeOutcome::Reported) {
        EXPECT_EQ(r.report->code, "0");
        EXPECT_GT(r.handshakeTime, Clock::duration::zero());
    } else {
        // In TLS 1.3 the client finishes its side before the server can refuse a missing client
        // certificate, so that refusal arrives late; it must still count as the handshake's.
        EXPECT_EQ(r.phase, ExchangePhase::Handshake);
    }
}

std::vector<std::string> Presenting(const std::string& cert, const std::string& key,
                                    std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-cert", cert, "-key", key};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Called while gtest registers the suite, before any test runs, so the test certificates are
// needed that early.
std::vector<HandshakeCase> HandshakeCases() {
    const test::TestCerts& t = test::Certs();
    const auto server = [&t](std::vector<std::string> more = {}) {
        return Presenting(t.serverCert, t.serverKey, std::move(more));
    };
    // Names no CA file, so the test CA is unknown and the server's certificate has no trusted
    // issuer.
    cli::TlsOptions systemStore;
    systemStore.enabled = true;
    // serverName changes the name checked, not the address: the connection still goes to
    // 127.0.0.1. The certificate refused for that address in IpNotInCertificate is accepted in
    // OtherNameAsked.
    cli::TlsOptions otherName = Trusting();
    otherName.serverName = "other.example";
    cli::TlsOptions wrongName = Trusting();
    wrongName.serverName = "somewhere.example";
    cli::TlsOptions withCert = Trusting();
    withCert.cert = t.clientCert;
    withCert.key = t.clientKey;
    cli::TlsOptions only13 = Trusting();
    only13.minVersion = tls::Version::V1_3;
    // Starts from blank settings rather than Trusting(), so the expired certificate has to be
    // taken without a CA file as well.
    cli::TlsOptions insecure;
    insecure.enabled = true;
    insecure.insecure = true;
    // -Verify with a capital letter makes a client certificate compulsory; -verify would merely
    // ask for one.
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

// 13 cases times 2 transports give 26 tests, named like Expired_Memory.
INSTANTIATE_TEST_SUITE_P(Cases, AgainstOpensslServer,
                         testing::Combine(testing::ValuesIn(HandshakeCases()),
                                          testing::Values(tls::Transport::Socket,
                                                          tls::Transport::Memory)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    NameOf(std::get<1>(info.param));
                         });

// The blocking cycle (the dialog's) and the polled one (a single send's) over both transports,
// each with a slot that offers its last session again.
TEST(TlsClient, BothCyclesOverBothTransportsAndResume) {
    const test::TestCerts& t = test::Certs();
    tls::ServerSettings settings;
    settings.certFile = t.serverCert;
    settings.keyFile = t.serverKey;
    const auto provider = tls::LoadProvider();
    ASSERT_TRUE(provider.has_value()) << provider.error();
    auto context = (*provider)->Server(settings);
    ASSERT_TRUE(context.has_value()) << context.error();
    server::ServerOptions options;
    options.tls = std::move(*context);
    // One server takes the exchanges of all combinations: 2 transports, 2 cycles and 2 rounds make
    // 8.
    const test::StandIn server(std::move(options));
    cli::TlsOptions resuming = Trusting();
    resuming.resume = true;
    for (const auto transport : {tls::Transport::Socket, tls::Transport::Memory}) {
        for (const bool polled : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(transport)) + (polled ? " polled" : " blocking"));
            Destination where = Where(server.Port(), resuming);
            where.transport = transport;
            // A slot for each combination: its first exchange has no session to offer, the second
            // can offer one the first left. Both have to end in a report.
            const auto slot = ResumeSlotFor(where);
            ASSERT_NE(slot, nullptr);
            for (int i = 0; i < 2; ++i) {
                std::string wire = test::ComposedRequest();
                wire.push_back('\0');
                const Text8Codec codec("UTF-8");
                ReplyReader reader(codec);
                KeptReply events;
                ExchangeLimits limits;
                limits.resume = slot.get();
                // The timeout is what selects the polled cycle; without one the exchange blocks.
                if (polled) {
                    limits.timeout = std::chrono::milliseconds(5000);
                }
                const ExchangeResult r = ExchangeWithServer(where, wire, limits, reader, events);
                ASSERT_EQ(r.outcome, ExchangeOutcome::Reported) << r.tlsFailure;
                EXPECT_EQ(r.report->code, "0");
            }
        }
    }
}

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
    // The TCP connection itself succeeds, so the 300 ms run out in the handshake and not while
    // connecting.
    const ExchangeResult r = Cycle(Where(silent.Port(), Trusting()), 300);
    EXPECT_EQ(r.outcome, ExchangeOutcome::TlsFailed);
    EXPECT_EQ(r.tlsFailure, "no handshake within 300 ms");
    // Generous for a slow machine, yet below Cycle's default of 5000 ms, so ignoring the 300 ms
    // given would fail here.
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
    // No server is needed, since making the context already fails. The key is the file named when
    // certificate and key do not belong together; for a key given as the certificate both paths
    // are the same.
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
