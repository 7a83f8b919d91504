// Pacing of the repeat mode: N cycles at interval I should take N x (I + one cycle).
// Reported as the counter "pacing" = measured / expected (1.00 is exact).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "exchange/exchange.h"
#include "repeat/repeat_worker.h"
#include "tests/support/quiet_cycle.h"
#include "tests/support/recording_sink.h"
#include "tests/support/standin.h"

namespace {

using zdv::test::CountingSink;
using zdv::test::StandIn;

void BM_RepeatPacing(benchmark::State& state) {
    const int intervalMs = static_cast<int>(state.range(0));
    const int cycles = static_cast<int>(state.range(1));
    const StandIn standIn(zdv::server::FaultMode::None, 0, 0, 2);
    const zdv::Text8Codec codec("UTF-8");
    zdv::SendBuffer send;
    send.Rebuild("<NData/>");

    // One cycle alone, averaged, with the cancellable waits a run uses.
    CountingSink probe;
    zdv::ReplyBuffer reply;
    zdv::Watchdog watchdog;
    zdv::Interruptible cancel(watchdog);
    const auto probeStart = zdv::Clock::now();
    constexpr int kProbe = 50;
    for (int i = 0; i < kProbe; ++i) {
        zdv::test::QuietCycle(standIn.Port(), send, reply, probe, codec, intervalMs,
                              {.interrupt = &cancel});
    }
    const double cycleMs =
        std::chrono::duration<double, std::milli>(zdv::Clock::now() - probeStart).count() / kProbe;

    CountingSink services;
    zdv::RepeatWorker worker(reply, services, codec);
    double measuredMs = 0;
    for (auto _ : state) {
        services.Reset();
        zdv::RepeatInputs in;
        in.sendBuffer = send;
        in.port = standIn.Port();
        in.intervalMs = intervalMs;
        in.address = "127.0.0.1";
        const auto started = zdv::Clock::now();
        worker.Start(std::move(in));
        services.WaitFor(cycles + 1,
                         std::chrono::seconds(60));  // the report of cycle N+1 closes N full cycles
        measuredMs = std::chrono::duration<double, std::milli>(zdv::Clock::now() - started).count();
        worker.Shutdown();
    }
    const double expectedMs = cycles * (intervalMs + cycleMs);
    state.counters["cycle_ms"] = cycleMs;
    state.counters["expected_ms"] = expectedMs;
    state.counters["measured_ms"] = measuredMs - cycleMs;  // less the extra cycle's own work
    state.counters["pacing"] = (measuredMs - cycleMs) / expectedMs;
}
BENCHMARK(BM_RepeatPacing)
    ->Args({1, 200})
    ->Args({10, 100})
    ->Args({50, 40})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
