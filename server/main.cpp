// zdv-standin-server: a stand-in for the notification server, for trying the tool out and
// for testing how it handles a server that misbehaves.
#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "server/exit_status.h"
#include "server/notification_server.h"
#include "usage/usage_error.h"
#include "version/version.h"

namespace {

constexpr const char* kMoreHelp = R"(
Record (--record FILE): one JSON object per request, appended, one per line: time (UTC),
peer, bytes, handling_ms, code, description, user, type, module, fields (name and value, in
order), password (given, matched; never the password itself), lenient, fault.

Script (--script FILE): {"rules": [{"match": {...}, "reply": {"code": N, "description": "..."},
"fault": "MODE", "delay_ms": N}, ...]}, tried in order, the first match deciding; unmatched
requests get the normal answer. Matches (all given must hold): nth (the Nth request of the run,
from 1), every (each Nth), user, type, module, field ({"NAME": "VALUE", ...}). A rule needs a
reply, a fault or a delay_ms. SIGHUP reloads the script; a bad one is reported and the old kept.

Forwarding (--forward HOST:PORT): each request read is passed on as its bytes (and its zero
byte) to the upstream server, and its reply goes back to the sender as it came. The check still
runs, and the log and the record hold both it and the upstream's answer ("upstream": code,
description, ms, reply_bytes; or error); with --forward-checked a request that fails the check
is answered here and not passed on. Scripted replies, --reject-every and the fault modes still
apply on the way back (a scripted reply answers without asking the upstream). An upstream that
fails or gives no answer within --upstream-timeout-ms gets the sender code 6 naming why. HOST is
an IPv4 or IPv6 address (IPv6 in brackets: [::1]:5601) or a name, resolved once at start, each of
its addresses tried in order. Waiting for the upstream holds no thread: other senders, and
requests not forwarded, are answered as if it were not there. At most --max-forwards requests
are under way to it at once; past that, code 6 at once. A forward to this server itself is
refused at start.

Port checks (a connection closed before a byte) are not requests: not logged, not recorded, not
counted by a script's nth and every; the summary counts them as probes.

Signals: SIGUSR1 prints a summary (requests by code, faults applied, handling-time percentiles)
to standard error, as the server does when it stops (SIGINT, SIGTERM).

)";

constexpr const char* kExamples = R"(
Examples:
  zdv-standin-server

  zdv-standin-server --record requests.jsonl --script replies.json

  zdv-standin-server --port 5600 --fault delay --fault-ms 1500

  ZDV_PASSWORD=secret zdv-standin-server --user teller --password-env ZDV_PASSWORD
)";

std::vector<std::string> FaultModeNames() {
    std::vector<std::string> names;
    for (const auto& m : zdv::server::kFaultModes) {
        names.emplace_back(m.name);
    }
    return names;
}

// Each waiting connection costs a descriptor: take all the system allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Only the character type: the 8-bit encoding is the locale's, but numbers are read and
    // written with a point (options, summaries, histogram and JUnit files), whatever its own.
    std::setlocale(LC_CTYPE, "");
    zdv::server::ServerOptions options;
    std::string fault = "none";
    std::string user;
    std::string passwordEnv;

    CLI::App app{
        "Stand-in Zadovar ATM/POS notification server: answers each request with a "
        "return code and logs one line per notification to standard output."};
    app.footer(zdv::server::ReturnCodesHelp() + zdv::server::FaultModesHelp() + kMoreHelp +
               zdv::ExitStatusHelp(zdv::server::kServerExitMeanings) + kExamples);
    app.set_version_flag("--version", zdv::usage::VersionLine("zdv-standin-server"));
    app.add_option("--address", options.address,
                   "IPv4 or IPv6 address to listen on (:: for both families)")
        ->capture_default_str()
        ->check(zdv::usage::NonEmpty());
    app.add_option("--port", options.port, "TCP port (0 picks a free one)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--max-request-bytes", options.maxRequestBytes,
                   "Largest request accepted, without its zero byte")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--read-timeout-ms", options.readTimeoutMs,
                   "Time a client has, from its connection's arrival, to send its whole request")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));
    app.add_option("--max-connections", options.maxConnections,
                   "Connections held at once; more are answered with code 6 at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20));
    app.add_option("--max-held-bytes", options.maxHeldBytes,
                   "Request bytes held for all connections at once; past it, code 6")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--user", user, "Require this user name (with --password-env)")
        ->check(zdv::usage::NonEmpty());
    app.add_option("--password-env", passwordEnv,
                   "Name of the environment variable that holds the required password")
        ->check(zdv::usage::NonEmpty());
    app.add_option("--fault", fault, "Fault mode, see below")
        ->capture_default_str()
        ->check(CLI::IsMember(FaultModeNames()));
    app.add_option("--fault-ms", options.faultMs, "Pause of the delay and split modes")
        ->capture_default_str()
        ->check(CLI::Range(0, 600000));
    app.add_option("--reject-every", options.rejectEvery,
                   "Answer every Nth accepted notification with code 9 (0: never)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--quiet", options.quiet,
                 "No log line per request (the listening line and the summary at the end stay)");
    bool lenient = false;
    app.add_flag("--lenient", lenient,
                 "Accept whatever is well-formed and complete; the log says what was let through");
    app.add_option("--record", options.recordPath, "Append one JSON line per request to FILE")
        ->type_name("FILE")
        ->check(zdv::usage::NonEmpty());
    std::string scriptPath;
    app.add_option("--script", scriptPath, "Scripted replies from a JSON file (see below)")
        ->type_name("FILE")
        ->check(zdv::usage::NonEmpty());
    std::string forward;
    bool forwardChecked = false;
    int upstreamTimeoutMs = 5000;
    auto* forwardOpt = app.add_option(
        "--forward", forward,
        "Pass each request on to the server at HOST:PORT and answer with its reply (see below)")
        ->check(zdv::usage::NonEmpty());
    app.add_flag("--forward-checked", forwardChecked,
                 "With --forward: pass on only requests that pass the check")
        ->needs(forwardOpt);
    app.add_option("--upstream-timeout-ms", upstreamTimeoutMs,
                   "With --forward: limit on each phase of the exchange with the upstream")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000))
        ->needs(forwardOpt);
    int maxForwards = 256;
    app.add_option("--max-forwards", maxForwards,
                   "With --forward: requests under way to the upstream at once; more get code 6")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20))
        ->needs(forwardOpt);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "error: " << zdv::usage::Describe(app, e, argc, argv) << " (see --help)\n";
        return zdv::server::kServerUsage;
    }

    if (const auto address = zdv::LiteralEndpoint(options.address, 0); !address) {
        std::cerr << "error: --address: " << address.error() << "\n";
        return zdv::server::kServerUsage;
    }
    if (!forward.empty()) {
        auto upstream = zdv::server::ParseUpstream(forward);
        if (!upstream) {
            std::cerr << "error: " << upstream.error() << " (see --help)\n";
            return zdv::server::kServerUsage;
        }
        upstream->timeoutMs = upstreamTimeoutMs;
        upstream->checkedOnly = forwardChecked;
        upstream->maxInFlight = maxForwards;
        options.upstream = std::move(*upstream);
    }
    options.fault = *zdv::server::ParseFaultMode(fault);
    options.strictness =
        lenient ? zdv::server::Strictness::Lenient : zdv::server::Strictness::Strict;
    if (user.empty() != passwordEnv.empty()) {
        std::cerr << "error: --user and --password-env go together\n";
        return zdv::server::kServerUsage;
    }
    if (!user.empty()) {
        const char* password = std::getenv(passwordEnv.c_str());
        if (password == nullptr) {
            std::cerr << "error: environment variable " << passwordEnv << " is not set\n";
            return zdv::server::kServerUsage;
        }
        options.credentials = zdv::server::Credentials{user, password};
    }

    RaiseDescriptorLimit();
    // A closed log pipe or a file-size limit is a failed write, handled where it happens.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // Every thread inherits this mask, so only the main thread takes these signals.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&signals, sig);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const zdv::Text8Codec codec;
    std::shared_ptr<const zdv::server::ReplyScript> script;
    if (!scriptPath.empty()) {
        auto loaded = zdv::server::ReplyScript::Load(scriptPath, codec);
        if (!loaded) {
            std::cerr << "error: --script " << loaded.error() << "\n";
            return zdv::server::kServerUsage;
        }
        script = std::make_shared<const zdv::server::ReplyScript>(std::move(*loaded));
    }
    zdv::server::NotificationServer server(options, codec, std::cout);
    if (!server.RecordOpen()) {
        std::cerr << "error: --record: cannot open " << options.recordPath << " for appending\n";
        return zdv::server::kServerUsage;
    }
    server.SetScript(script);
    if (const auto listening = server.Listen(); !listening) {
        std::cerr << "error: " << listening.error() << "\n";
        return zdv::server::kServerCannotListen;
    }
    if (options.upstream) {
        if (const auto loop = zdv::server::ForwardsToItself(*options.upstream,
                                                            server.ListeningEndpoint())) {
            std::cerr << "error: " << *loop << "\n";
            return zdv::server::kServerUsage;
        }
    }
    server.Start();
    std::cout << "listening on " << server.ListeningName()
              << " (fault mode: " << zdv::server::FaultModeName(options.fault) << ")" << std::endl;

    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) {
            continue;
        }
        if (received == SIGUSR1) {
            std::cerr << server.SummaryText() << std::flush;
            continue;
        }
        if (received == SIGHUP) {
            if (scriptPath.empty()) {
                continue;
            }
            auto loaded = zdv::server::ReplyScript::Load(scriptPath, codec);
            if (!loaded) {
                std::cerr << "error: the script was not reloaded, the old one stays: "
                          << loaded.error() << std::endl;
                continue;
            }
            std::cerr << "script reloaded: " << loaded->Rules() << " rules" << std::endl;
            server.SetScript(std::make_shared<const zdv::server::ReplyScript>(std::move(*loaded)));
            continue;
        }
        break;
    }
    server.Stop();
    const std::uint64_t served = server.Requests();
    std::cerr << server.SummaryText() << "stopped after " << served
              << (served == 1 ? " request\n" : " requests\n");
    return zdv::server::kServerStopped;
}
