#include "socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zdv {
namespace {

void SetFlags(int fd, int flags) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | flags);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// ppoll's timeout for the time left until `deadline`: none (wait) without one. Nanoseconds, so a
// 1 ms pause is not rounded up to the next tick.
std::optional<timespec> PollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        return std::nullopt;
    }
    const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int Poll(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
    const std::optional<timespec> timeout = PollTimeout(deadline);
    return ppoll(fds, count, timeout ? &*timeout : nullptr, nullptr);
}

}  // namespace

WakeSignal::WakeSignal() {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    m_read = fds[0];
    m_write = fds[1];
    SetFlags(m_read, O_NONBLOCK);
    SetFlags(m_write, O_NONBLOCK);
}

WakeSignal::~WakeSignal() {
    close(m_read);
    close(m_write);
}

void WakeSignal::Signal() const {
    const char byte = 1;
    // A full pipe is already signalled; nothing to do about a failed write.
    [[maybe_unused]] const ssize_t n = write(m_write, &byte, 1);
}

bool WakeSignal::Signalled() const {
    pollfd p{m_read, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

WaitStatus WaitForFd(int fd, short events, const WakeSignal* wake,
                     std::optional<Clock::time_point> deadline, short* revents) {
    pollfd fds[2] = {{fd, events, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    for (;;) {
        const int rc = Poll(fds, wake ? 2 : 1, deadline);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return WaitStatus::Failed;
        }
        if (wake && fds[1].revents != 0) {
            return WaitStatus::Cancelled;
        }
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
    const auto deadline = Clock::now() + duration;
    if (!wake) {
        while (Clock::now() < deadline) {
            Poll(nullptr, 0, deadline);
        }
        return true;
    }
    pollfd p{wake->Fd(), POLLIN, 0};
    for (;;) {
        const int rc = Poll(&p, 1, deadline);
        if (rc > 0) {
            return false;
        }
        if (rc == 0 && Clock::now() >= deadline) {
            return true;
        }
    }
}

Socket::Socket(bool cancellable)
    : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (cancellable ? SOCK_NONBLOCK : 0),
                  IPPROTO_TCP)),
      m_cancellable(cancellable) {}

Socket::~Socket() {
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
    }
}

}  // namespace zdv
