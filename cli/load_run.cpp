#include "cli/load_run.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/cli_services.h"
#include "net/wait.h"

namespace zdv::cli {

LoadProgress::LoadProgress(int clients, std::chrono::milliseconds timeout) : m_watchdog(timeout) {
    for (int i = 0; i < clients; ++i) {
        m_interrupt.push_back(std::make_unique<Interruptible>(m_watchdog));
        m_wake.push_back(std::make_unique<WakeSignal>());
    }
}

void LoadProgress::RequestStop() {
    m_stop.store(true);
    EndAll();
}

void LoadProgress::Finish() {
    EndAll();
}

void LoadProgress::EndAll() {
    for (std::size_t i = 0; i < m_interrupt.size(); ++i) {
        m_interrupt[i]->Cancel();
        m_wake[i]->Signal();
    }
}

LoadSummary RunLoad(const Options& options, const SendBuffer& request, const Text8Codec& codec,
                    LoadProgress& progress) {
    const auto started = Clock::now();
    const std::optional<Clock::time_point> deadline =
        options.durationS
            ? std::optional(started + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*options.durationS)))
            : std::nullopt;
    std::atomic<long> tickets{0};
    std::vector<LoadSummary> parts(static_cast<std::size_t>(options.concurrency));
    // Counted by outcome in the clients, named once at the end.
    std::vector<std::array<std::uint64_t, kOutcomeCount>> outcomeCounts(parts.size());
    std::vector<std::thread> clients;
    const std::u16string ip = codec.ToUtf16(options.server);
    struct {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t count = 0;
    } done;
    const auto clientDone = [&done] {
        {
            const std::lock_guard lock(done.mutex);
            ++done.count;
        }
        done.cv.notify_all();
    };

    for (std::size_t client = 0; client < parts.size(); ++client) {
        clients.emplace_back([&, ip, client] {
            LoadSummary& part = parts[client];
            const WakeSignal& cancel = progress.Wake(client);
            Interruptible& interrupt = progress.Interrupt(client);
            CliServices services(ip);
            ReplyBuffer reply;
            const ExchangeContext context{.sendBuffer = request,
                                          .replyBuffer = reply,
                                          .services = services,
                                          .codec = codec,
                                          .port = options.port,
                                          .intervalMs = 0,
                                          .interrupt = &interrupt,
                                          .timeout = std::chrono::milliseconds(options.timeoutMs)};
            for (;;) {
                if (options.count && tickets.fetch_add(1) >= *options.count)
                    break;
                if (deadline && Clock::now() >= *deadline)
                    break;
                if (progress.StopRequested())
                    break;
                const auto begin = Clock::now();
                const ExchangeResult r = ExchangeWithServer(ReportMode::Counted, context);
                if (r.outcome == ExchangeOutcome::Cancelled)
                    break;
                part.cycle.Add(Clock::now() - begin);
                part.connect.Add(r.connectTime);
                ++part.cycles;
                ++outcomeCounts[client][static_cast<std::size_t>(r.outcome)];
                bool ok = r.outcome == ExchangeOutcome::Reported;
                if (r.report) {
                    const std::string code = codec.ToText8(r.report->code);
                    ++part.codes[code];
                    ok = ok && (!options.expectCode || code == std::to_string(*options.expectCode));
                }
                progress.cycles.fetch_add(1);
                if (!ok) {
                    ++part.failures;
                    progress.failures.fetch_add(1);
                }
                if (options.intervalMs > 0 &&
                    !PauseFor(std::chrono::milliseconds(options.intervalMs), &cancel)) {
                    break;
                }
            }
            clientDone();
        });
    }
    // The duration ends the cycles in flight too: a silent server cannot stretch the run.
    if (deadline) {
        std::unique_lock lock(done.mutex);
        if (!done.cv.wait_until(lock, *deadline, [&] { return done.count == clients.size(); })) {
            lock.unlock();
            progress.Finish();
        }
    }
    for (std::thread& t : clients) {
        t.join();
    }

    LoadSummary total;
    for (const auto& counts : outcomeCounts) {
        for (std::size_t i = 0; i < kOutcomeCount; ++i) {
            if (counts[i] > 0) {
                total.outcomes[Describe(static_cast<ExchangeOutcome>(i)).name] += counts[i];
            }
        }
    }
    for (const LoadSummary& part : parts) {
        total.cycles += part.cycles;
        total.failures += part.failures;
        for (const auto& [k, v] : part.codes) total.codes[k] += v;
        total.connect.Merge(part.connect);
        total.cycle.Merge(part.cycle);
    }
    total.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    total.interrupted = progress.StopRequested();
    return total;
}

}  // namespace zdv::cli
