#include "repeat/repeat_worker.h"

#include <chrono>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "exchange/exchange.h"
#include "net/wait.h"

namespace zdv {

struct RepeatWorker::Run {
    explicit Run(RepeatInputs in) : inputs(std::move(in)) {}
    const RepeatInputs inputs;
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> finished{false};
    WakeSignal cancel;  // ends the pause
    Watchdog watchdog;  // no time limit: it only repeats a stop that came early
    Interruptible interrupt{watchdog};  // ends the cycle
    std::thread thread;
};

namespace {

// The worker's view of the dialog: the address as it stood at start, everything else forwarded.
class WorkerServices final : public DialogServices {
  public:
    WorkerServices(DialogServices& owner, const std::u16string& ip) : m_owner(owner), m_ip(ip) {}
    std::u16string IpAddressText() override { return m_ip; }
    void ArmReplyTimer(int delayMs) override { m_owner.ArmReplyTimer(delayMs); }
    // Quiet cycles never open a box; should one ask, its text goes to the output instead.
    void ShowMessage(std::u16string_view text, std::u16string_view, MessageIcon) override {
        m_owner.DebugOutput(text);
    }
    void DebugOutput(std::u16string_view text) override { m_owner.DebugOutput(text); }

  private:
    DialogServices& m_owner;
    const std::u16string& m_ip;
};

}  // namespace

RepeatWorker::RepeatWorker(ReplyBuffer& replyBuffer, DialogServices& services,
                           const Text8Codec& codec)
    : m_replyBuffer(replyBuffer), m_services(services), m_codec(codec) {}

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
    WorkerServices services(m_services, run.inputs.ipAddressText);
    const ExchangeContext context{.sendBuffer = run.inputs.sendBuffer,
                                  .replyBuffer = m_replyBuffer,
                                  .services = services,
                                  .codec = m_codec,
                                  .port = run.inputs.port,
                                  .intervalMs = run.inputs.intervalMs,
                                  .interrupt = &run.interrupt};
    try {
        // The flag is tested only after the pause: at least one cycle always runs.
        do {
            ExchangeWithServer(ReportMode::Quiet, context);
            if (!PauseFor(std::chrono::milliseconds(run.inputs.intervalMs), &run.cancel)) {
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
