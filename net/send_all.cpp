/*
 * Sends a whole buffer piece by piece: SendAll keeps the position, and SendBytes gives it a socket
 * send that retries and waits.
 */
#include "net/send_all.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/wait.h"

namespace zdv {

Expected<Done, SendStopped> SendAll(const SendPiece& send, const char* data, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        // 150,000 bytes are offered as 60,000, 60,000 and 30,000 when each piece goes out whole.
        const std::size_t piece = std::min(count - sent, MAX_SEND_CHUNK);
        const long n = send(data + sent, piece);
        if (n <= 0) {
            return Unexpected{SendStopped{sent}};
        }
        // A send may take less than it was offered; the next piece starts right after what went
        // out.
        sent += static_cast<std::size_t>(n);
    }
    return Done{};
}

Expected<Done, SendStopped> SendBytes(int fd, std::string_view bytes, const WakeSignal* wake,
                                      std::optional<Clock::time_point> deadline) {
    const SendPiece piece = [&](const char* data, std::size_t size) -> long {
        for (;;) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return -1;
            }
            // Wake and deadline count only once the socket is full. Cancelled, timed out and
            // failed all end as -1, so the caller learns just how much was sent.
            if (WaitForFd(fd, POLLOUT, wake, deadline) != WaitStatus::Ready) {
                return -1;
            }
        }
    };
    return SendAll(piece, bytes.data(), bytes.size());
}

}  // namespace zdv
