#include "cli/load_run.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/reply_memo.h"
#include "cli/timeline.h"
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

namespace {

// What one client runs: its cycles, on its own schedule in open-loop mode.
class Client {
  public:
    Client(const Options& options, const SendBuffer& request, const Text8Codec& codec,
           LoadProgress& progress, std::size_t index, Clock::time_point started,
           std::optional<Clock::time_point> deadline, std::atomic<long>& tickets,
           Timeline& timeline)
        : m_options(options),
          m_progress(progress),
          m_index(index),
          m_started(started),
          m_deadline(deadline),
          m_tickets(tickets),
          m_timeline(timeline),
          m_where{options.server, options.port, options.endpoints},
          m_request(request.Data(), request.Count()),
          m_limits{.interrupt = &progress.Interrupt(index),
                   .timeout = std::chrono::milliseconds(options.timeoutMs)},
          m_replies(codec),
          m_expected(options.expectCode ? std::optional(std::to_string(*options.expectCode))
                                        : std::nullopt) {
        if (options.rate) {
            // Each connection its share of the rate, their schedules spread evenly.
            const double perClient = *options.rate / options.concurrency;
            m_period = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1 / perClient));
            m_offset = m_period * static_cast<long>(index) / options.concurrency;
        }
    }

    Client(const Client&) = delete;  // m_lastCode points into this client's own counts
    Client& operator=(const Client&) = delete;

    void Run() {
        for (std::int64_t k = 0;; ++k) {
            if (m_options.count && m_tickets.fetch_add(1) >= *m_options.count)
                break;
            if (m_progress.StopRequested())
                break;
            // Open loop: each request has its intended start, kept whatever the server does.
            const auto intended =
                m_options.rate ? m_started + m_offset + k * m_period : Clock::now();
            if (m_deadline && intended >= *m_deadline)
                break;
            if (m_options.rate && !PauseUntil(intended, &m_progress.Wake(m_index)))
                break;
            if (!Cycle(intended))
                break;
            if (m_options.intervalMs > 0 &&
                !PauseFor(std::chrono::milliseconds(m_options.intervalMs),
                          &m_progress.Wake(m_index))) {
                break;
            }
        }
        m_timeline.HandOver(m_index, m_bin, -1);
    }

    LoadSummary part;
    std::array<std::uint64_t, kOutcomeCount> outcomes{};

  private:
    // One counted cycle; false when the run was stopped during it.
    bool Cycle(Clock::time_point intended) {
        const ExchangeResult r =
            ExchangeWithServer(m_where, m_request, m_limits, m_replies, m_uncounted);
        if (r.outcome == ExchangeOutcome::Cancelled) {
            return false;
        }
        const auto ended = Clock::now();
        const auto latency = ended - intended;
        part.cycle.Add(latency);
        part.connect.Add(r.connectTime);
        ++part.cycles;
        ++outcomes[static_cast<std::size_t>(r.outcome)];
        bool ok = r.outcome == ExchangeOutcome::Reported;
        if (r.report) {
            const std::string& code = r.report->code;
            ++CountOf(code);
            ok = ok && (!m_expected || code == *m_expected);
        }
        m_progress.cycles.fetch_add(1, std::memory_order_relaxed);
        if (!ok) {
            ++part.failures;
            m_progress.failures.fetch_add(1, std::memory_order_relaxed);
        }
        Count(ended, latency, !ok);
        return true;
    }

    // A server answers with the same code again and again: its count is found once.
    std::uint64_t& CountOf(const std::string& code) {
        if (m_lastCode == part.codes.end() || m_lastCode->first != code) {
            m_lastCode = part.codes.try_emplace(code).first;
        }
        return m_lastCode->second;
    }

    void Count(Clock::time_point ended, Clock::duration latency, bool failed) {
        const auto second =
            std::chrono::duration_cast<std::chrono::seconds>(ended - m_started).count();
        if (second != m_bin.second) {
            m_timeline.HandOver(m_index, m_bin, second);
            m_bin = Timeline::Bin{};
            m_bin.second = second;
        }
        ++m_bin.cycles;
        m_bin.failures += failed ? 1 : 0;
        m_bin.latency.Add(latency);
    }

    const Options& m_options;
    LoadProgress& m_progress;
    const std::size_t m_index;
    const Clock::time_point m_started;
    const std::optional<Clock::time_point> m_deadline;
    std::atomic<long>& m_tickets;
    Timeline& m_timeline;
    const Destination m_where;
    const std::string_view m_request;
    const ExchangeLimits m_limits;
    ReplyMemo m_replies;
    ExchangeEvents m_uncounted;  // a load counts results, not events
    const std::optional<std::string> m_expected;
    std::map<std::string, std::uint64_t>::iterator m_lastCode = part.codes.end();
    Clock::duration m_period{};
    Clock::duration m_offset{};
    Timeline::Bin m_bin;
};

}  // namespace

LoadSummary RunLoad(const Options& options, const SendBuffer& request, const Text8Codec& codec,
                    LoadProgress& progress) {
    const auto started = Clock::now();
    const std::optional<Clock::time_point> deadline =
        options.durationS
            ? std::optional(started + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*options.durationS)))
            : std::nullopt;
    std::atomic<long> tickets{0};
    const auto count = static_cast<std::size_t>(options.concurrency);
    Timeline timeline(count);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(options, request, codec, progress, i, started,
                                                   deadline, tickets, timeline));
    }
    struct {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t count = 0;
    } done;
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (auto& client : clients) {
        threads.emplace_back([&done, c = client.get()] {
            c->Run();
            {
                const std::lock_guard lock(done.mutex);
                ++done.count;
            }
            done.cv.notify_all();
        });
    }
    // The duration ends the cycles in flight too: a silent server cannot stretch the run.
    if (deadline) {
        std::unique_lock lock(done.mutex);
        if (!done.cv.wait_until(lock, *deadline, [&] { return done.count == count; })) {
            lock.unlock();
            progress.Finish();
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }

    LoadSummary total;
    for (const auto& client : clients) {
        for (std::size_t i = 0; i < kOutcomeCount; ++i) {
            if (client->outcomes[i] > 0) {
                total.outcomes[Describe(static_cast<ExchangeOutcome>(i)).name] +=
                    client->outcomes[i];
            }
        }
        const LoadSummary& part = client->part;
        total.cycles += part.cycles;
        total.failures += part.failures;
        for (const auto& [k, v] : part.codes) total.codes[k] += v;
        total.connect.Merge(part.connect);
        total.cycle.Merge(part.cycle);
    }
    total.rateAsked = options.rate;
    total.timeline = timeline.Seconds();
    total.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    total.interrupted = progress.StopRequested();
    return total;
}

}  // namespace zdv::cli
