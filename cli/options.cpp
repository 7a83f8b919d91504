#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "net/address.h"
#include "net/endpoint.h"
#include "usage/usage_error.h"
#include "version/version.h"

namespace zdv::cli {
namespace {

constexpr const char* kPasswordNote = R"(
The password never goes on the command line, where other users could read it in the process
list: give the name of an environment variable (--password-env) or pipe it in (--password-stdin).

)";

constexpr const char* kScenarioNote = R"(
Scenario (--scenario FILE): {"server": "127.0.0.1", "port": 5500, "steps": [{"name": "...",
"user": "...", "password_env": "NAME", "alarm_type": "...", "module": "...", "fields": [["Amount",
"12.50"]], "expect": {"code": "0", "description": "..."}, "pause_ms": 100}, {"name": "raw",
"request": "<NData>...</NData>", "expect": {"code": "1"}}]}. Every key but steps, name and expect
may be left out (the form's defaults; --server and --port win over the file's); a description is
matched exactly unless written {"regex": "..."}. Prints TAP; --junit FILE writes JUnit XML. Exit 0
when every step got what it expected, 7 when one did not (a connect or receive failure is such a
step), 2 for a bad file.
)";

constexpr const char* kExamples = R"(
Examples:
  zdv-notify --server 127.0.0.1 --field CardNumber=4111 --field Amount=12.50

  ZDV_PASSWORD=secret zdv-notify --server 127.0.0.1 --user teller7 --password-env ZDV_PASSWORD

  zdv-notify --server 127.0.0.1 --print-request --expect-code 0

  printf '<NData/>' | zdv-notify --server 127.0.0.1 --request -

  zdv-notify --server 127.0.0.1 --count 10000 --concurrency 8 --interval 0 --json

  zdv-notify --server 127.0.0.1 --rate 200 --duration 10 --concurrency 4 --histogram run.hgrm

  zdv-notify --scenario checks.json --junit checks.xml

JSON output is UTF-8: bytes from the server that are not UTF-8 (in a return code) come out as
U+FFFD, so the output always parses.
)";

constexpr double kMostSeconds = 31'536'000;  // a year
constexpr double kLeastRate = 0.001;
constexpr double kMostRate = 10'000'000;
constexpr std::size_t kMostPasswordLine = 1023;

Unexpected<Exit> UsageError(const std::string& message) {
    std::cerr << "error: " << message << " (see --help)\n";
    return {kExitUsage};
}

// A password given on the command line is refused before the parser sees it: its own messages
// would print the value back.
bool PasswordOnCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            return false;
        }
        if (arg == "--password" || arg.substr(0, 11) == "--password=") {
            return true;
        }
    }
    return false;
}

// The first line of `in`, without its line break. A zero byte is refused: the request would carry
// only what stands before it, a password other than the one given.
Expected<std::string, std::string> ReadPasswordLine(std::FILE* in) {
    std::string line;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
        if (c == '\0') {
            return Unexpected{std::string("the password holds a zero byte")};
        }
        if (line.size() >= kMostPasswordLine) {
            return Unexpected{"the password line is over " + std::to_string(kMostPasswordLine) +
                              " bytes"};
        }
        line += static_cast<char>(c);
    }
    if (line.empty() && std::feof(in) != 0) {
        return Unexpected{std::string("no password on standard input")};
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string_view unit = std::string_view(text).substr(used);
    double scale = unit.empty() ? 1000 : 0;
    for (const auto& [name, ms] : kUnits) {
        scale = unit == name ? ms : scale;
    }
    const double ms = value * scale;
    if (scale == 0 || !std::isfinite(ms) || ms < 0 || ms > kMostSeconds * 1000 ||
        text.find_first_of(" \t") != std::string::npos) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(std::llround(ms)));
}

Expected<Options, Exit> ParseOptions(int argc, char** argv, std::FILE* passwordInput) {
    if (PasswordOnCommandLine(argc, argv)) {
        return UsageError(
            "--password is not accepted: other users can read the command line. "
            "Name an environment variable with --password-env NAME, or pipe the "
            "password in with --password-stdin.");
    }
    Options o;
    Notification& n = o.notification;
    std::vector<std::string> fields;
    std::string passwordEnv;
    bool passwordStdin = false;
    std::string request;
    int expectCode = 0;

    CLI::App app{
        "Sends Zadovar real-time ATM/POS notifications from the command line: one "
        "request and its reply, or a measured load."};
    app.footer(std::string(kPasswordNote) + kScenarioNote + "\n" + ExitStatusHelp(kExitMeanings) +
               kExamples);
    app.set_version_flag("--version", usage::VersionLine("zdv-notify"));
    auto* serverOpt = app.add_option(
        "--server", o.server,
        "Server: an IPv4 or IPv6 address, or a name (resolved once, before the run)")
        ->check(usage::NonEmpty());
    app.add_option("--port", o.port, "Server TCP port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    auto* user = app.add_option("--user", n.userName, "User name")->capture_default_str();
    auto* env = app.add_option("--password-env", passwordEnv,
                               "Take the password from this environment variable")
                    ->check(usage::NonEmpty());
    auto* stdinPw = app.add_flag("--password-stdin", passwordStdin,
                                 "Read the password from the first line of standard input");
    env->excludes(stdinPw);
    auto* alarm = app.add_option("--alarm-type", n.alarmType, "Alarm type")->capture_default_str();
    auto* module = app.add_option("--module", n.moduleName, "Module name")->capture_default_str();
    auto* field = app.add_option("--field", fields, "Custom field NAME=VALUE, up to five, in order")
                      ->take_all();
    auto* req = app.add_option("--request", request,
                               "Send this file's text as it is instead of composing (- for "
                               "standard input)")
                    ->type_name("FILE")
                    ->check(usage::NonEmpty());
    for (CLI::Option* form : {user, env, stdinPw, alarm, module, field}) {
        req->excludes(form);
    }
    app.add_flag("--print-request", o.printRequest, "Print the request before sending it");
    auto* expect =
        app.add_option("--expect-code", expectCode, "Return code that counts as success");
    app.add_option(
           "--timeout", o.timeoutMs,
           "Limit in ms on each phase as a whole: the connect, the entire send, the receive")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));
    long count = 0;
    double duration = 0;
    auto* countOpt =
        app.add_option("--count", count, "Load mode: number of cycles")->check(CLI::PositiveNumber);
    auto* durationOpt = app.add_option("--duration", duration, "Load mode: seconds to run")
                            ->check(CLI::PositiveNumber);
    auto* intervalOpt =
        app.add_option("--interval", o.intervalMs, "Load mode: pause in ms after each cycle")
            ->capture_default_str()
            ->check(CLI::Range(0, 3600000));
    app.add_option("--concurrency", o.concurrency, "Load mode: connections in parallel")
        ->capture_default_str()
        ->check(CLI::Range(1, 1024));
    double rate = 0;
    auto* rateOpt = app.add_option("--rate", rate,
                                   "Load mode: requests per second in all (open loop; latency "
                                   "from each request's intended start)")
                        ->check(CLI::PositiveNumber);
    app.add_flag("--json", o.json,
                 "Load mode: print the summary as one JSON object, with a timeline per second");
    std::string histogram;
    auto* histogramOpt = app.add_option(
        "--histogram", histogram,
        "Load mode: write the latency distribution to FILE (HdrHistogram's .hgrm text)")
        ->type_name("FILE")
        ->check(usage::NonEmpty());

    std::string report;
    auto* reportOpt = app.add_option(
        "--report", report,
        "Load mode: write a page to look at (HTML, self-contained): outcomes, codes, latency over "
        "time and by percentile")
        ->type_name("FILE")
        ->check(usage::NonEmpty());
    std::string scenario;
    std::string junit;
    auto* scenarioOpt = app.add_option(
        "--scenario", scenario,
        "Run the steps of a JSON scenario FILE, each against what it expects (see below)")
        ->type_name("FILE")
        ->check(usage::NonEmpty());
    for (CLI::Option* other : {req, countOpt, durationOpt, rateOpt, user, env, stdinPw, alarm,
                               module, field, expect, histogramOpt, reportOpt}) {
        scenarioOpt->excludes(other);
    }
    app.add_option("--junit", junit, "Scenario mode: also write the results as JUnit XML to FILE")
        ->type_name("FILE")
        ->check(usage::NonEmpty())
        ->needs(scenarioOpt);
    std::string replay;
    auto* replayOpt = app.add_option(
        "--replay", replay,
        "Send again the requests of a session zdv-standin-server recorded (--record FILE)")
        ->type_name("FILE")
        ->check(usage::NonEmpty());
    for (CLI::Option* other : {req, countOpt, durationOpt, rateOpt, user, alarm, module, field,
                               expect, histogramOpt, scenarioOpt}) {
        replayOpt->excludes(other);
    }
    app.add_option("--speed", o.speed,
                   "Replay mode: times faster than recorded (0: as fast as it can)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000000.0))
        ->needs(replayOpt);
    std::string maxGap = "1h";
    app.add_option("--max-gap", maxGap,
                   "Replay mode: the longest wait between two requests (500ms, 10s, 2m, 1h; a "
                   "bare number is seconds); a longer one is refused before anything is sent")
        ->capture_default_str()
        ->needs(replayOpt);
    app.add_flag("--expect-recorded", o.expectRecorded,
                 "Replay mode: each reply's code must be the recorded one (exit 7 if not)")
        ->needs(replayOpt);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return Unexpected{kExitReported};
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return Unexpected{kExitReported};
    } catch (const CLI::ParseError& e) {
        return UsageError(usage::Describe(app, e, argc, argv));
    }
    o.portGiven = app.count("--port") > 0;
    if (!scenario.empty()) {
        o.scenarioFile = scenario;
        if (!junit.empty()) {
            o.junitFile = junit;
        }
    }
    if (!replay.empty()) {
        o.replayFile = replay;
    }
    if (!std::isfinite(o.speed)) {
        return UsageError("--speed takes 0 to 1000000");
    }
    if (const auto gap = ParseDuration(maxGap); gap && *gap > std::chrono::milliseconds(0)) {
        o.maxGap = *gap;
    } else {
        return UsageError("--max-gap takes a duration above 0 such as 500ms, 10s, 2m or 1h, not " +
                          maxGap);
    }

    if (o.server.empty() && !o.scenarioFile) {
        return UsageError("--server is required");
    }
    // Resolved once: every cycle of a run goes to the same addresses, tried in order. A
    // scenario's own server is resolved when the file is read.
    if (serverOpt->count() > 0) {
        auto endpoints = ResolveDestination(o.server, static_cast<std::uint16_t>(o.port));
        if (!endpoints) {
            return UsageError("--server: " + endpoints.error());
        }
        o.endpoints = std::move(*endpoints);
    }
    if (fields.size() > CUSTOM_FIELD_COUNT) {
        return UsageError("at most 5 --field options are allowed");
    }
    for (const std::string& f : fields) {
        const std::size_t eq = f.find('=');
        if (eq == std::string::npos || eq == 0) {
            return UsageError("--field takes NAME=VALUE, got: " + f);
        }
        n.fields.push_back({f.substr(0, eq), f.substr(eq + 1)});
    }
    if (!passwordEnv.empty()) {
        const char* value = std::getenv(passwordEnv.c_str());
        if (value == nullptr) {
            return UsageError("environment variable " + passwordEnv + " is not set");
        }
        n.password = value;
    }
    if (passwordStdin) {
        auto line = ReadPasswordLine(passwordInput);
        if (!line) {
            return UsageError("--password-stdin: " + line.error());
        }
        n.password = std::move(*line);
    }
    if (*req) {
        o.requestFile = request;
    }
    if (*expect) {
        o.expectCode = expectCode;
    }
    if (*countOpt) {
        o.count = count;
    }
    // A rate or duration must be a number a clock can keep: no NaN, nothing so large or small
    // that the schedule overflows.
    if (*durationOpt) {
        if (!std::isfinite(duration) || duration > kMostSeconds) {
            return UsageError("--duration takes seconds above 0, at most " +
                              std::to_string(static_cast<long>(kMostSeconds)));
        }
        o.durationS = duration;
    }
    if (*rateOpt && (!std::isfinite(rate) || rate < kLeastRate || rate > kMostRate)) {
        return UsageError("--rate takes requests per second from 0.001 to 10000000");
    }
    if (*rateOpt) {
        if (!o.LoadMode()) {
            return UsageError("--rate needs --count or --duration");
        }
        if (*intervalOpt && o.intervalMs > 0) {
            return UsageError("--rate and --interval do not go together");
        }
        o.rate = rate;
    }
    if (o.json && !o.LoadMode()) {
        return UsageError("--json needs --count or --duration (load mode)");
    }
    if (*histogramOpt) {
        if (!o.LoadMode()) {
            return UsageError("--histogram needs --count or --duration");
        }
        o.histogramFile = histogram;
    }
    if (*reportOpt) {
        if (!o.LoadMode()) {
            return UsageError("--report needs --count or --duration");
        }
        o.reportFile = report;
    }
    return o;
}

}  // namespace zdv::cli
