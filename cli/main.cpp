// zdv-notify: one notification, or a measured load, without the dialog.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <variant>

#include "cli/cli_services.h"
#include "cli/load_run.h"
#include "cli/options.h"
#include "cli/summary.h"
#include "compose/request_xml.h"
#include "exchange/exchange.h"

namespace zdv::cli {
namespace {

std::optional<std::string> ReadRequest(const std::string& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The request text, or an exit status after printing why there is none.
std::variant<std::string, int> Request(const Options& o, const Text8Codec& codec) {
    if (o.requestFile) {
        auto text = ReadRequest(*o.requestFile);
        if (!text) {
            std::cerr << "error: cannot read " << *o.requestFile << "\n";
            return kExitUsage;
        }
        return std::move(*text);
    }
    TransactionRecordForm form;
    form.m_nPort = o.port;
    form.m_strUserName = codec.ToUtf16(o.user);
    form.m_strPassword = codec.ToUtf16(o.password);
    form.m_strAlarmType = codec.ToUtf16(o.alarmType);
    form.m_strModuleName = codec.ToUtf16(o.module);
    for (std::size_t i = 0; i < o.fields.size(); ++i) {
        form.m_strFieldName[i] = codec.ToUtf16(o.fields[i].first);
        form.m_strFieldValue[i] = codec.ToUtf16(o.fields[i].second);
    }
    RequestXmlResult built = BuildRequestXml(form, codec);
    if (built.refused) {
        std::cerr << "error: " << built.refused->Message() << "\n";
        return kExitUsage;
    }
    if (!built.text) {
        std::cerr << "error: the request document could not be built\n";
        return kExitUsage;
    }
    return std::move(*built.text);
}

// Waits for `done`, taking SIGINT/SIGTERM (blocked in every thread) as a stop request.
template <typename Stop, typename Tick>
void WaitInterruptible(std::future<void>& done, const sigset_t& signals, Stop stop, Tick tick) {
    bool stopped = false;
    const timespec step{0, 250'000'000};
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (sigtimedwait(&signals, nullptr, &step) > 0 && !stopped) {
            stopped = true;
            stop();
        }
        tick();
    }
    done.get();
}

bool UnexpectedCode(const ExchangeResult& r, const Options& o, const Text8Codec& codec) {
    return r.report && o.expectCode &&
           codec.ToText8(r.report->code) != std::to_string(*o.expectCode);
}

int ExitFor(const ExchangeResult& r, const Options& o, const Text8Codec& codec) {
    return UnexpectedCode(r, o, codec) ? kExitUnexpectedCode : Describe(r.outcome).exit;
}

int RunOnce(const Options& o, const SendBuffer& request, const Text8Codec& codec,
            const sigset_t& signals) {
    const WakeSignal cancel;
    CliServices services(codec.ToUtf16(o.server));
    ReplyBuffer reply;
    ExchangeResult result;
    std::future<void> done = std::async(std::launch::async, [&] {
        result = ExchangeWithServer(ReportMode::Quiet,
                                    {.sendBuffer = request,
                                     .replyBuffer = reply,
                                     .services = services,
                                     .codec = codec,
                                     .port = o.port,
                                     .intervalMs = 0,
                                     .cancel = &cancel,
                                     .timeout = std::chrono::milliseconds(o.timeoutMs)});
    });
    WaitInterruptible(
        done, signals, [&cancel] { cancel.Signal(); }, [] {});

    const bool replied = result.outcome == ExchangeOutcome::Reported ||
                         result.outcome == ExchangeOutcome::ReplyWithoutReport;
    if (replied) {
        std::string raw = reply.Text();
        raw.resize(std::min(raw.size(), raw.find('\0')));
        std::cout << raw << (raw.empty() || raw.back() != '\n' ? "\n" : "");
    }
    std::ostream& texts = result.outcome == ExchangeOutcome::Reported ? std::cout : std::cerr;
    for (const std::u16string& text : services.Take()) {
        texts << codec.ToText8(text) << "\n";
    }
    if (UnexpectedCode(result, o, codec)) {
        std::cerr << "Return code " << codec.ToText8(result.report->code) << " is not the expected "
                  << *o.expectCode << ".\n";
    } else if (const std::string message = OutcomeMessage(result.outcome, o.timeoutMs);
               !message.empty()) {
        std::cerr << message << "\n";
    }
    return ExitFor(result, o, codec);
}

int RunLoadMode(const Options& o, const SendBuffer& request, const Text8Codec& codec,
                const sigset_t& signals) {
    LoadProgress progress(o.concurrency);
    LoadSummary summary;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const auto started = Clock::now();
    std::future<void> done =
        std::async(std::launch::async, [&] { summary = RunLoad(o, request, codec, progress); });
    WaitInterruptible(
        done, signals, [&progress] { progress.RequestStop(); },
        [&] {
            if (terminal) {
                const double s = std::chrono::duration<double>(Clock::now() - started).count();
                std::cerr << "\r" << ProgressLine(progress.cycles, progress.failures, s) << "\033[K"
                          << std::flush;
            }
        });
    if (terminal) {
        std::cerr << "\r\033[K" << std::flush;
    }
    std::cout << (o.json ? SummaryJson(summary) : SummaryText(summary));
    if (summary.interrupted) {
        return kExitInterrupted;
    }
    return summary.failures == 0 ? kExitReported : kExitLoadFailures;
}

}  // namespace
}  // namespace zdv::cli

int main(int argc, char** argv) {
    using namespace zdv::cli;
    std::setlocale(LC_ALL, "");
    const ParseResult parsed = ParseOptions(argc, argv, stdin);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    const Options& o = *parsed.options;
    const zdv::Text8Codec codec;
    auto request = Request(o, codec);
    if (const int* exit = std::get_if<int>(&request)) {
        return *exit;
    }
    const std::string& text8 = std::get<std::string>(request);
    if (o.printRequest) {
        std::cout << text8 << "\n" << std::flush;
    }
    zdv::SendBuffer send;
    send.Rebuild(text8);

    // Only the main thread takes the stop signals; the threads started below inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    return o.LoadMode() ? RunLoadMode(o, send, codec, signals) : RunOnce(o, send, codec, signals);
}
