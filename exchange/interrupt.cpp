/*
 * Ends blocking socket calls from another thread by shutting their descriptor down, either on a
 * stop request or once a phase's deadline passes. A cycle begins with StartCycle, then puts Arm
 * and Disarm around its use of a socket, while one Watchdog thread runs Check on the registered
 * clients and sleeps until the earliest time they return. Where both locks are held, the
 * watchdog's is taken before the client's.
 */
#include "exchange/interrupt.h"

#include <sys/socket.h>

#include <algorithm>

namespace zdv {
namespace {

// A stop that lands before the blocking call has started finds nothing to shut down (connect on
// an unconnected socket ignores it), so it is repeated this often until the phase ends.
constexpr auto kRetry = std::chrono::milliseconds(5);

}  // namespace

Interruptible::Interruptible(Watchdog& watchdog) : m_watchdog(watchdog) {
    m_watchdog.Add(this);
}

Interruptible::~Interruptible() {
    m_watchdog.Remove(this);
}

bool Interruptible::Arm(int fd, std::optional<Clock::time_point> deadline) {
    const std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_deadline = deadline;
    return !m_cancelled;
}

void Interruptible::Disarm() {
    const std::lock_guard lock(m_mutex);
    // Both shutdown calls run under this mutex after testing m_fd, so from here on the descriptor
    // number can be closed and reused without another socket being hit.
    m_fd = -1;
    m_deadline.reset();
}

Interruptible::Reason Interruptible::Interrupted() const {
    const std::lock_guard lock(m_mutex);
    return m_reason;
}

void Interruptible::StartCycle() {
    const std::lock_guard lock(m_mutex);
    m_reason = m_cancelled ? Reason::Cancelled : Reason::None;
}

void Interruptible::Cancel() {
    {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_reason = Reason::Cancelled;
        if (m_fd >= 0) {
            shutdown(m_fd, SHUT_RDWR);
        }
    }
    // Runs after m_mutex is released: the watchdog holds its own mutex while Check takes this one,
    // so poking from inside the block could deadlock.
    m_watchdog.Poke();
}

std::optional<Clock::time_point> Interruptible::Check(Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
        return std::nullopt;
    }
    if (!m_cancelled && m_deadline && now >= *m_deadline) {
        m_reason = Reason::TimedOut;
    }
    if (m_reason == Reason::None) {
        return m_deadline;
    }
    shutdown(m_fd, SHUT_RDWR);
    return now + kRetry;
}

Watchdog::Watchdog(std::chrono::milliseconds period)
    : m_period(period), m_thread([this] { Run(); }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void Watchdog::Add(Interruptible* client) {
    const std::lock_guard lock(m_mutex);
    m_clients.push_back(client);
}

void Watchdog::Remove(Interruptible* client) {
    const std::lock_guard lock(m_mutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

void Watchdog::Poke() {
    {
        const std::lock_guard lock(m_mutex);
        m_poked = true;
    }
    m_cv.notify_all();
}

void Watchdog::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto now = Clock::now();
        auto next = now + m_period;
        for (Interruptible* client : m_clients) {
            if (const auto at = client->Check(now)) {
                // With a 500 ms period, a phase armed at 100 and due at 600 is found by the look
                // at 500, which then waits until 600 instead of 1000.
                next = std::min(next, *at);
            }
        }
        m_cv.wait_until(lock, next, [this] { return m_stop || m_poked; });
        m_poked = false;
    }
}

}  // namespace zdv
