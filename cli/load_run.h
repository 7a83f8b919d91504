#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "buffers.h"
#include "exchange.h"
#include "latency_histogram.h"
#include "options.h"
#include "socket.h"
#include "text8.h"

namespace zdv::cli {

const char* OutcomeName(ExchangeOutcome outcome);

struct LoadSummary {
    std::uint64_t cycles = 0;
    std::map<std::string, std::uint64_t> outcomes;  // by OutcomeName
    std::map<std::string, std::uint64_t> codes;     // return code text -> count
    std::uint64_t failures = 0;                     // cycles without the expected report
    LatencyHistogram connect;
    LatencyHistogram cycle;
    double seconds = 0;
    bool interrupted = false;
};

// Counters the progress line reads while the run goes on.
struct LoadProgress {
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> failures{0};
    std::atomic<bool> interrupted{false};  // set with `cancel`, read without a system call
};

// Runs `concurrency` independent clients, each cycle on a fresh connection and followed by the
// interval's pause, until `count` cycles in all, the duration, or `cancel`.
LoadSummary RunLoad(const Options& options, const SendBuffer& request, const Text8Codec& codec,
                    const WakeSignal& cancel, LoadProgress& progress);

}  // namespace zdv::cli
