#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/clock.h"

namespace zdv {

class Watchdog;

// One client's socket in flight, for other threads to end: a stop request or the deadline of the
// phase under way shuts the socket down, which ends the blocking call it is in. The cycle's own
// calls stay plain blocking ones; arming is a lock and two stores, no system call.
class Interruptible {
  public:
    enum class Reason { None, Cancelled, TimedOut };

    explicit Interruptible(Watchdog& watchdog);
    ~Interruptible();
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;

    // The cycle starts a phase on `fd`, bounded by `deadline` if given; false when a stop was
    // already asked for (then block on nothing).
    bool Arm(int fd, std::optional<Clock::time_point> deadline);
    // The socket is about to close: nothing shuts it down once this returns.
    void Disarm();
    // Why the phase under way was ended, if it was; a new cycle starts from None unless stopped.
    Reason Interrupted() const;
    void StartCycle();

    // From any thread: ends the cycle under way, and makes every later one end at once.
    void Cancel();

  private:
    friend class Watchdog;
    // For the watchdog: shuts the socket down when due; when to look again, if at all.
    std::optional<Clock::time_point> Check(Clock::time_point now);

    Watchdog& m_watchdog;
    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::optional<Clock::time_point> m_deadline;
    bool m_cancelled = false;
    Reason m_reason = Reason::None;
};

// A thread that ends the phases of its clients whose deadlines have passed. It looks at most
// once per `period` (the phases' time limit) and at each deadline it knows of: a phase armed
// after a look has a deadline at least a period away, so no cycle ever needs to wake it.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::milliseconds period = std::chrono::hours(1));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    friend class Interruptible;
    void Add(Interruptible* client);
    void Remove(Interruptible* client);
    void Poke();
    void Run();

    const std::chrono::milliseconds m_period;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Interruptible*> m_clients;
    bool m_stop = false;
    bool m_poked = false;
    std::thread m_thread;
};

}  // namespace zdv
