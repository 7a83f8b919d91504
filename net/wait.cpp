/*
 * Waits with ppoll for a descriptor, a wake signal or a moment in time. Deadlines are points on
 * the clock and the time left is worked out anew for each call, so a wait cut short by a signal
 * resumes without growing longer.
 */
#include "net/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace zdv {
namespace {

// ppoll's timeout for the time left until `deadline`: none (wait) without one. Nanoseconds, so a
// 1 ms pause is not rounded up to the next tick.
std::optional<timespec> PollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        return std::nullopt;
    }
    // A deadline already past gives zero, a look without waiting; ppoll refuses a negative
    // timeout.
    const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int Poll(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
    const std::optional<timespec> timeout = PollTimeout(deadline);
    // A null timeout waits without limit.
    return ppoll(fds, count, timeout ? &*timeout : nullptr, nullptr);
}

}  // namespace

WaitStatus WaitForFd(int fd, short events, const WakeSignal* wake,
                     std::optional<Clock::time_point> deadline, short* revents) {
    return WaitForFd(fd, events, wake ? wake->Fd() : -1, deadline, revents);
}

WaitStatus WaitForFd(int fd, short events, int wakeFd, std::optional<Clock::time_point> deadline,
                     short* revents) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int rc = Poll(fds, count, deadline);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return WaitStatus::Failed;
        }
        // Looked at first, so that cancelling wins when both descriptors are ready.
        if (count == 2 && fds[1].revents != 0) {
            return WaitStatus::Cancelled;
        }
        // Errors and hang-ups are reported unasked, so Ready can also mean that the caller's next
        // call will fail.
        if (fds[0].revents != 0) {
            if (revents != nullptr) {
                *revents = fds[0].revents;
            }
            return WaitStatus::Ready;
        }
        if (rc == 0 && deadline && Clock::now() >= *deadline) {
            return WaitStatus::TimedOut;
        }
    }
}

bool PauseFor(std::chrono::milliseconds duration, const WakeSignal* wake) {
    return PauseUntil(Clock::now() + duration, wake);
}

bool PauseUntil(Clock::time_point deadline, const WakeSignal* wake) {
    // Even with no time left, a wake signal already given is reported as false.
    if (Clock::now() >= deadline) {
        return wake == nullptr || !wake->Signalled();
    }
    if (!wake) {
        // A signal can end Poll early, so the clock decides when the pause is over.
        while (Clock::now() < deadline) {
            Poll(nullptr, 0, deadline);
        }
        return true;
    }
    pollfd p{wake->Fd(), POLLIN, 0};
    for (;;) {
        const int rc = Poll(&p, 1, deadline);
        // Only the wake descriptor is watched, so an event means the pause was broken off.
        if (rc > 0) {
            return false;
        }
        if (rc == 0 && Clock::now() >= deadline) {
            return true;
        }
    }
}

}  // namespace zdv
