#include "exchange/background_cycle.h"

namespace zdv {

// What the cycle's thread and the owner's tasks share; it outlives the object when a task is
// still queued on the owner's side.
struct BackgroundCycle::Handover {
    std::mutex mutex;
    std::condition_variable handled;
    bool abandoned = false;
    std::uint64_t done = 0;  // tasks handled (or dropped) so far

    // On the cycle's thread: hands `task` over and waits until it is handled or abandoned.
    static void Hand(const std::shared_ptr<Handover>& self, const Post& post,
                     std::function<void()> task) {
        std::unique_lock lock(self->mutex);
        if (self->abandoned) {
            return;
        }
        const std::uint64_t ticket = self->done + 1;  // one task is out at a time
        lock.unlock();
        post([self, task = std::move(task)] { self->Run(task); });
        lock.lock();
        self->handled.wait(lock, [&] { return self->abandoned || self->done >= ticket; });
    }

    // On the owner's thread.
    void Run(const std::function<void()>& task) {
        bool drop = false;
        {
            const std::lock_guard lock(mutex);
            drop = abandoned;
        }
        if (!drop) {
            task();
        }
        {
            const std::lock_guard lock(mutex);
            ++done;
        }
        handled.notify_all();
    }

    void Abandon() {
        {
            const std::lock_guard lock(mutex);
            abandoned = true;
        }
        handled.notify_all();
    }
};

// The cycle's events, each handed to the owner's thread; the phase noted on the way.
class BackgroundCycle::Relay final : public ExchangeEvents {
  public:
    Relay(BackgroundCycle& cycle, ExchangeEvents& events) : m_cycle(cycle), m_events(events) {}

    void Connected() override {
        m_cycle.m_phase.store(ExchangePhase::Send);
        Hand([this] { m_events.Connected(); });
    }
    void Sent() override {
        m_cycle.m_phase.store(ExchangePhase::Receive);
        Hand([this] { m_events.Sent(); });
    }
    void Replied(std::string_view bytes, const std::optional<ReplyReport>& report) override {
        // Copies: the owner's handling may outlive the cycle's buffers should it abandon the cycle.
        Hand([this, kept = std::string(bytes), report] { m_events.Replied(kept, report); });
    }
    void Failed(ExchangePhase phase, ExchangeOutcome outcome) override {
        Hand([this, phase, outcome] { m_events.Failed(phase, outcome); });
    }

  private:
    void Hand(std::function<void()> task) {
        Handover::Hand(m_cycle.m_handover, m_cycle.m_post, std::move(task));
    }

    BackgroundCycle& m_cycle;
    ExchangeEvents& m_events;
};

BackgroundCycle::BackgroundCycle(Post post) : m_post(std::move(post)) {}

BackgroundCycle::~BackgroundCycle() {
    Abandon();
}

void BackgroundCycle::Start(Destination where, std::string request, const Text8Codec& codec,
                            ExchangeEvents& events, Done done) {
    Abandon();  // joins a thread that has ended
    m_handover = std::make_shared<Handover>();
    m_watchdog = std::make_unique<Watchdog>();
    m_interrupt = std::make_unique<Interruptible>(*m_watchdog);
    m_phase.store(ExchangePhase::Connect);
    m_running.store(true);
    m_thread = std::thread([this, where = std::move(where), request = std::move(request), &codec,
                            &events, done = std::move(done)]() mutable {
        Run(where, request, codec, events, std::move(done));
    });
}

void BackgroundCycle::Run(const Destination& where, const std::string& request,
                          const Text8Codec& codec, ExchangeEvents& events, Done done) {
    ReplyReader reader(codec);
    Relay relay(*this, events);
    const ExchangeResult result =
        ExchangeWithServer(where, request, {.interrupt = m_interrupt.get()}, reader, relay);
    Handover::Hand(m_handover, m_post, [this, result, done = std::move(done)] {
        m_running.store(false);
        done(result);
    });
    m_running.store(false);
}

void BackgroundCycle::Cancel() {
    if (m_interrupt) {
        m_interrupt->Cancel();
    }
}

void BackgroundCycle::Abandon() {
    if (m_handover) {
        m_handover->Abandon();
    }
    Cancel();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_running.store(false);
    m_interrupt.reset();
    m_watchdog.reset();
}

}  // namespace zdv
