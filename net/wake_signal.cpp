#include "net/wake_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zdv {

WakeSignal::WakeSignal() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    m_read.Reset(fds[0]);
    m_write.Reset(fds[1]);
}

void WakeSignal::Signal() const {
    const char byte = 1;
    // A full pipe is already signalled; nothing to do about a failed write.
    [[maybe_unused]] const ssize_t n = write(m_write.Get(), &byte, 1);
}

bool WakeSignal::Signalled() const {
    pollfd p{m_read.Get(), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

}  // namespace zdv
