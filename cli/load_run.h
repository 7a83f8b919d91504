#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/timeline.h"
#include "compose/text8.h"
#include "exchange/buffers.h"
#include "exchange/exchange.h"
#include "exchange/interrupt.h"
#include "measure/latency_histogram.h"
#include "net/wake_signal.h"

namespace zdv::cli {

struct LoadSummary {
    std::uint64_t cycles = 0;
    std::map<std::string, std::uint64_t> outcomes;  // by outcome name
    std::map<std::string, std::uint64_t> codes;     // return code text -> count
    std::uint64_t failures = 0;                     // cycles without the expected report
    LatencyHistogram connect;
    LatencyHistogram cycle;
    double seconds = 0;
    bool interrupted = false;
    std::optional<double> rateAsked;       // open loop: the rate asked for
    std::vector<TimelineSecond> timeline;  // per second of the run
};

// Counters the progress line reads while the run goes on, and the ways to end it: each client's
// cycle is interruptible (a stop shuts its socket down) and its pause wakes on a signal of its own.
class LoadProgress {
  public:
    LoadProgress(int clients, std::chrono::milliseconds timeout);
    // Ends every client at once (Ctrl-C): the run counts as interrupted.
    void RequestStop();
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    // Ends every client at once because the run is over (its duration has passed).
    void Finish();

    Interruptible& Interrupt(std::size_t client) { return *m_interrupt[client]; }
    const WakeSignal& Wake(std::size_t client) const { return *m_wake[client]; }

    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> failures{0};

  private:
    void EndAll();
    std::atomic<bool> m_stop{false};
    Watchdog m_watchdog;
    std::vector<std::unique_ptr<Interruptible>> m_interrupt;
    std::vector<std::unique_ptr<WakeSignal>> m_wake;
};

// Runs `concurrency` independent clients, each cycle on a fresh connection and followed by the
// interval's pause, until `count` cycles in all, the duration, or a stop request.
LoadSummary RunLoad(const Options& options, const SendBuffer& request, const Text8Codec& codec,
                    LoadProgress& progress);

}  // namespace zdv::cli
