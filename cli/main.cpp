// zdv-notify: one notification, or a measured load, without the dialog.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <array>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/read_file.h"
#include "cli/html_report.h"
#include "cli/load_run.h"
#include "cli/options.h"
#include "cli/replay.h"
#include "cli/scenario.h"
#include "cli/stop_signals.h"
#include "cli/summary.h"
#include "compose/request_xml.h"
#include "exchange/exchange.h"
#include "measure/hgrm.h"
#include "net/unique_fd.h"

namespace zdv::cli {
namespace {

// The request file (or standard input) as it is, refused past the server's request limit: a
// request that large could only be refused, and /dev/zero would fill memory.
Expected<std::string, std::string> ReadRequest(const std::string& path) {
    if (path == "-") {
        return ReadBounded(STDIN_FILENO, kMaxRequestBytes, "standard input");
    }
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return Unexpected{"cannot read " + path + ": " + std::strerror(errno)};
    }
    return ReadBounded(file.Get(), kMaxRequestBytes, path);
}

// The request text, or an exit status after printing why there is none.
Expected<std::string, Exit> Request(const Options& o, const Text8Codec& codec) {
    if (o.requestFile) {
        auto text = ReadRequest(*o.requestFile);
        if (!text) {
            std::cerr << "error: --request: " << text.error() << "\n";
            return Unexpected{kExitUsage};
        }
        return std::move(*text);
    }
    auto built = BuildRequestXml(o.notification, codec);
    if (!built) {
        std::cerr << "error: " << built.error().Message() << "\n";
        return Unexpected{kExitUsage};
    }
    return std::move(*built);
}

bool UnexpectedCode(const ExchangeResult& r, const Options& o) {
    return r.report && o.expectCode && r.report->code != std::to_string(*o.expectCode);
}

int ExitFor(const ExchangeResult& r, const Options& o) {
    return UnexpectedCode(r, o) ? kExitUnexpectedCode : Describe(r.outcome).exit;
}

// Keeps the raw reply for printing once the cycle is over.
class KeepReply final : public ExchangeEvents {
  public:
    void Replied(std::string_view bytes, const std::optional<ReplyReport>&) override {
        m_reply = TextBeforeZero(bytes);
    }
    const std::string& Reply() const { return m_reply; }

  private:
    std::string m_reply;
};

// What a single run says after the raw reply: the report, or the failure as the dialog says it.
std::optional<std::string> ReportText(const ExchangeResult& r) {
    if (r.report) {
        return FormatReport(*r.report);
    }
    if (const auto failure = FailureText(r.outcome)) {
        return std::string(*failure);
    }
    return std::nullopt;
}

// The cycle runs on this thread and the run ends with it; Ctrl-C shuts its socket down at once.
int RunOnce(const Options& o, const SendBuffer& request, const Text8Codec& codec) {
    const std::chrono::milliseconds timeout(o.timeoutMs);
    Watchdog watchdog(timeout);
    Interruptible interrupt(watchdog);
    const StopSignals stops([&interrupt] { interrupt.Cancel(); });
    ReplyReader reader(codec);
    KeepReply events;
    const ExchangeResult result =
        ExchangeWithServer({o.server, o.port, o.endpoints}, {request.Data(), request.Count()},
                           {.interrupt = &interrupt, .timeout = timeout}, reader, events);

    const bool replied = result.outcome == ExchangeOutcome::Reported ||
                         result.outcome == ExchangeOutcome::ReplyWithoutReport;
    if (replied) {
        const std::string& raw = events.Reply();
        std::cout << raw << (raw.empty() || raw.back() != '\n' ? "\n" : "");
    }
    if (const auto text = ReportText(result)) {
        (result.outcome == ExchangeOutcome::Reported ? std::cout : std::cerr) << *text << "\n";
    }
    if (UnexpectedCode(result, o)) {
        std::cerr << "Return code " << result.report->code << " is not the expected "
                  << *o.expectCode << ".\n";
    } else if (const std::string message = OutcomeMessage(result, o.timeoutMs); !message.empty()) {
        std::cerr << message << "\n";
    }
    return ExitFor(result, o);
}

// Redraws the progress line on a terminal every quarter second until the run ends.
class ProgressDisplay {
  public:
    ProgressDisplay(const LoadProgress& progress, const Options& o)
        : m_progress(progress), m_count(o.count), m_durationS(o.durationS) {
        if (isatty(STDERR_FILENO) == 1) {
            m_thread = std::thread([this] { Run(); });
        }
    }
    ~ProgressDisplay() {
        if (!m_thread.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
        std::cerr << "\r\033[K" << std::flush;
    }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  private:
    void Run() {
        const auto started = Clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_cv.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_done; })) {
            const double s = std::chrono::duration<double>(Clock::now() - started).count();
            const ProgressPoint at{m_progress.cycles, m_progress.failures, s, m_count, m_durationS};
            std::cerr << "\r" << ProgressLine(at) << "\033[K" << std::flush;
        }
    }

    const LoadProgress& m_progress;
    const std::optional<long> m_count;
    const std::optional<double> m_durationS;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// What the report names as the run's parameters.
std::vector<std::pair<std::string, std::string>> RunParameters(const Options& o) {
    std::vector<std::pair<std::string, std::string>> p = {
        {"server", o.server + " port " + std::to_string(o.port)},
        {"concurrency", std::to_string(o.concurrency)},
        {"timeout", std::to_string(o.timeoutMs) + " ms"},
    };
    if (o.count) {
        p.emplace_back("count", std::to_string(*o.count));
    }
    const auto shortest = [](double v) {
        std::ostringstream text;
        text << v;
        return text.str();
    };
    if (o.durationS) {
        p.emplace_back("duration", shortest(*o.durationS) + " s");
    }
    if (o.rate) {
        p.emplace_back("rate", shortest(*o.rate) + "/s (open loop)");
    } else {
        p.emplace_back("interval", std::to_string(o.intervalMs) + " ms (closed loop)");
    }
    if (o.expectCode) {
        p.emplace_back("expected code", std::to_string(*o.expectCode));
    }
    return p;
}

int RunLoadMode(const Options& o, const SendBuffer& request, const Text8Codec& codec) {
    // Opened before the run, so that a file that cannot be written costs no traffic.
    std::ofstream histogram;
    if (o.histogramFile) {
        histogram.open(*o.histogramFile, std::ios::trunc);
        if (!histogram) {
            std::cerr << "error: --histogram: cannot write " << *o.histogramFile << "\n";
            return kExitUsage;
        }
    }
    std::ofstream report;
    if (o.reportFile) {
        report.open(*o.reportFile, std::ios::trunc | std::ios::binary);
        if (!report) {
            std::cerr << "error: --report: cannot write " << *o.reportFile << "\n";
            return kExitUsage;
        }
    }
    LoadProgress progress(o.concurrency, std::chrono::milliseconds(o.timeoutMs));
    LoadSummary summary;
    {
        const StopSignals stops([&progress] { progress.RequestStop(); });
        const ProgressDisplay display(progress, o);
        summary = RunLoad(o, request, codec, progress);
    }
    std::cout << (o.json ? SummaryJson(summary, codec) : SummaryText(summary));
    if (histogram.is_open()) {
        histogram << PercentileDistribution(summary.cycle) << std::flush;
        histogram.close();
        if (!histogram) {
            // The run is over but its result is lost: not a success.
            std::cerr << "error: --histogram: cannot write " << *o.histogramFile << "\n";
            return kExitOutputLost;
        }
    }
    if (report.is_open()) {
        report << LoadReportHtml(summary, RunParameters(o), codec) << std::flush;
        report.close();
        if (!report) {
            std::cerr << "error: --report: cannot write " << *o.reportFile << "\n";
            return kExitOutputLost;
        }
    }
    if (summary.interrupted) {
        return kExitInterrupted;
    }
    return summary.failures == 0 ? kExitReported : kExitLoadFailures;
}

// UTC to the second, without a zone, as JUnit's schema has it.
std::string JunitTimestamp(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string HostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return "localhost";
    }
    return name.data();
}

// Each step in order against one server: TAP on standard output, JUnit XML when asked for.
int RunScenarioMode(const Options& o, const Text8Codec& codec) {
    const auto scenario = LoadScenario(*o.scenarioFile, codec);
    if (!scenario) {
        std::cerr << "error: --scenario " << scenario.error() << "\n";
        return kExitUsage;
    }
    const std::string server = o.server.empty() ? scenario->server.value_or("") : o.server;
    if (server.empty()) {
        std::cerr << "error: no server: give --server or \"server\" in the scenario\n";
        return kExitUsage;
    }
    const int port = o.portGiven ? o.port : scenario->port.value_or(o.port);
    auto endpoints = ResolveDestination(server, static_cast<std::uint16_t>(port));
    if (!endpoints) {
        std::cerr << "error: server " << endpoints.error() << "\n";
        return kExitUsage;
    }
    const Destination where{server, port, std::move(*endpoints)};
    const std::string startedAt = JunitTimestamp(std::chrono::system_clock::now());
    const auto outcomes =
        RunScenario(*scenario, where, std::chrono::milliseconds(o.timeoutMs), codec, std::cout);
    if (o.junitFile) {
        std::ofstream junit(*o.junitFile, std::ios::binary | std::ios::trunc);
        junit << JunitXml(*o.scenarioFile, outcomes, {startedAt, HostName()}) << std::flush;
        if (!junit) {
            std::cerr << "error: --junit: cannot write " << *o.junitFile << "\n";
            return kExitOutputLost;
        }
    }
    for (const StepOutcome& step : outcomes) {
        if (!step.passed) {
            return kExitUnexpectedCode;
        }
    }
    return kExitReported;
}

// A recorded session sent again; with --expect-recorded, each reply's code against the record.
int RunReplayMode(const Options& o, const Text8Codec& codec) {
    const auto recording = LoadRecording(*o.replayFile, codec);
    if (!recording) {
        std::cerr << "error: --replay " << recording.error() << "\n";
        return kExitUsage;
    }
    for (const RecordedRequest& r : recording->requests) {
        if (r.passwordGiven && o.notification.password.empty()) {
            std::cerr << "error: --replay: line " << r.line
                      << " was sent with a password, which the record never keeps: give it "
                         "with --password-env or --password-stdin\n";
            return kExitUsage;
        }
    }
    if (const auto gaps = CheckGaps(*recording, o.speed, o.maxGap); !gaps) {
        std::cerr << "error: --replay " << *o.replayFile << ": " << gaps.error() << "\n";
        return kExitUsage;
    }
    for (const std::size_t line : recording->withoutNotification) {
        std::cerr << "line " << line << ": not replayed: the record holds no notification\n";
    }
    ReplaySettings settings;
    settings.speed = o.speed;
    settings.expectRecorded = o.expectRecorded;
    settings.timeout = std::chrono::milliseconds(o.timeoutMs);
    if (!o.notification.password.empty()) {
        settings.password = o.notification.password;
    }
    const ReplayResult result =
        Replay(*recording, {o.server, o.port, o.endpoints}, settings, codec, std::cout);
    const std::size_t recorded = recording->requests.size();
    std::cout << "replayed " << result.sent << " of " << recorded
              << (recorded == 1 ? " request\n" : " requests\n");
    for (const std::string& line : result.differing) {
        std::cerr << "differs: " << line << "\n";
    }
    return result.differing.empty() ? kExitReported : kExitUnexpectedCode;
}

}  // namespace
}  // namespace zdv::cli

int main(int argc, char** argv) {
    using namespace zdv::cli;
    // Only the character type: the 8-bit encoding is the locale's, but numbers are read and
    // written with a point (options, summaries, histogram and JUnit files), whatever its own.
    std::setlocale(LC_CTYPE, "");
    const auto parsed = ParseOptions(argc, argv, stdin);
    if (!parsed) {
        return parsed.error();
    }
    const Options& o = *parsed;
    const zdv::Text8Codec codec;
    if (o.scenarioFile) {
        return RunScenarioMode(o, codec);
    }
    if (o.replayFile) {
        return RunReplayMode(o, codec);
    }
    const auto request = Request(o, codec);
    if (!request) {
        return request.error();
    }
    const std::string& text8 = *request;
    if (o.printRequest) {
        std::cout << text8 << "\n" << std::flush;
    }
    zdv::SendBuffer send;
    send.Rebuild(text8);

    // Blocked before any thread starts, so that only the stop-signal thread takes them.
    StopSignals::BlockAll();
    return o.LoadMode() ? RunLoadMode(o, send, codec) : RunOnce(o, send, codec);
}
