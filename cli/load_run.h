#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/latency_histogram.h"
#include "cli/options.h"
#include "compose/text8.h"
#include "exchange/buffers.h"
#include "exchange/exchange.h"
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
};

// Counters the progress line reads while the run goes on, and the stop request.
class LoadProgress {
  public:
    explicit LoadProgress(int clients) : m_wake(static_cast<std::size_t>(clients)) {}
    // Ends every client's wait at once (Ctrl-C).
    void RequestStop();
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    // Each client waits on a signal of its own: one shared by all would make every wait of
    // every client queue on the same descriptor.
    const WakeSignal& Wake(std::size_t client) const { return m_wake[client]; }

    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> failures{0};

  private:
    std::atomic<bool> m_stop{false};
    std::vector<WakeSignal> m_wake;
};

// Runs `concurrency` independent clients, each cycle on a fresh connection and followed by the
// interval's pause, until `count` cycles in all, the duration, or a stop request.
LoadSummary RunLoad(const Options& options, const SendBuffer& request, const Text8Codec& codec,
                    LoadProgress& progress);

}  // namespace zdv::cli
