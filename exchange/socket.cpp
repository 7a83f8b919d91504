#include "exchange/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zdv {

Socket::Socket(bool cancellable)
    : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (cancellable ? SOCK_NONBLOCK : 0),
                  IPPROTO_TCP)),
      m_cancellable(cancellable) {}

Socket::~Socket() {
    if (m_fd.Valid()) {
        shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

}  // namespace zdv
