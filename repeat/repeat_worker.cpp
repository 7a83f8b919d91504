#include "repeat/repeat_worker.h"

#include <chrono>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "exchange/exchange.h"

namespace zdv {

struct RepeatWorker::Run {
    explicit Run(RepeatInputs in) : inputs(std::move(in)) {}
    const RepeatInputs inputs;
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> finished{false};
    WakeSignal cancel;                  // ends the pause
    Watchdog watchdog;                  // no time limit: it only repeats a stop that came early
    Interruptible interrupt{watchdog};  // ends the cycle
    std::thread thread;
};

RepeatWorker::RepeatWorker(ReplyBuffer& replyBuffer, ReportSink& sink, const Text8Codec& codec,
                           Pacer* pacer)
    : m_replyBuffer(replyBuffer),
      m_sink(sink),
      m_codec(codec),
      m_pacer(pacer != nullptr ? *pacer : m_realTime) {}

RepeatWorker::~RepeatWorker() {
    Shutdown();
}

void RepeatWorker::Start(RepeatInputs inputs) {
    Shutdown();
    m_run = std::make_unique<Run>(std::move(inputs));
    Run& run = *m_run;
    run.thread = std::thread([this, &run] { Body(run); });
}

void RepeatWorker::Body(Run& run) {
#ifdef __linux__
    // The default 50 µs of timer slack alone would stretch a 1 ms pause by 5 %.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    const Destination where{run.inputs.address, run.inputs.port};
    const std::string_view request(run.inputs.sendBuffer.Data(), run.inputs.sendBuffer.Count());
    const ExchangeLimits limits{.interrupt = &run.interrupt};
    ReplyReader reader(m_codec);
    CycleReport report(m_replyBuffer, m_sink, run.inputs.intervalMs);
    try {
        // The flag is tested only after the pause: at least one cycle always runs.
        do {
            ExchangeWithServer(where, request, limits, reader, report);
            if (!m_pacer.Pause(std::chrono::milliseconds(run.inputs.intervalMs), run.cancel)) {
                break;
            }
        } while (!run.m_bStopRequested.load());
    } catch (...) {
        // Nothing escapes a cycle; the catch only keeps the thread from ending the process.
    }
    run.finished.store(true);
}

void RepeatWorker::RequestStop() {
    if (m_run) {
        m_run->m_bStopRequested.store(true);
    }
}

void RepeatWorker::Shutdown() {
    if (!m_run) {
        return;
    }
    m_run->m_bStopRequested.store(true);
    m_run->cancel.Signal();
    m_run->interrupt.Cancel();
    if (m_run->thread.joinable()) {
        m_run->thread.join();
    }
    m_run.reset();
}

bool RepeatWorker::Running() const {
    return m_run && !m_run->finished.load();
}

}  // namespace zdv
