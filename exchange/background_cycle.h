#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "compose/text8.h"
#include "exchange/exchange.h"
#include "exchange/interrupt.h"

namespace zdv {

// One cycle on a thread of its own, for an owner whose thread must stay free (a window). Each
// event is handed to the owner's thread through `post`, and the cycle waits until it has been
// handled there: a report is still shown while the connection is open, and events keep their
// order. The owner may cancel the cycle's wait at any time, or abandon it: events not yet handled
// are then dropped and the thread is joined.
class BackgroundCycle {
  public:
    // Runs `task` on the owner's thread, later; it may be dropped if the owner is gone.
    using Post = std::function<void(std::function<void()> task)>;
    using Done = std::function<void(const ExchangeResult&)>;

    explicit BackgroundCycle(Post post);
    ~BackgroundCycle();
    BackgroundCycle(const BackgroundCycle&) = delete;
    BackgroundCycle& operator=(const BackgroundCycle&) = delete;

    // Starts a cycle (the previous one must have ended). `events` and then `done` are called on
    // the owner's thread; `events` must live until `done` or Abandon.
    void Start(Destination where, std::string request, const Text8Codec& codec,
               ExchangeEvents& events, Done done);
    // Until `done` has been handed over.
    bool Running() const { return m_running.load(); }
    // What the cycle waits for now.
    ExchangePhase Phase() const { return m_phase.load(); }
    // From the owner's thread: ends the wait under way; the cycle tells its failure as usual.
    void Cancel();
    // Cancels, drops what is not yet handled, and joins. No event or `done` comes after.
    void Abandon();

  private:
    struct Handover;
    class Relay;
    void Run(const Destination& where, const std::string& request, const Text8Codec& codec,
             ExchangeEvents& events, Done done);

    Post m_post;
    std::shared_ptr<Handover> m_handover;
    std::unique_ptr<Watchdog> m_watchdog;
    std::unique_ptr<Interruptible> m_interrupt;
    std::atomic<bool> m_running{false};
    std::atomic<ExchangePhase> m_phase{ExchangePhase::Connect};
    std::thread m_thread;
};

}  // namespace zdv
