/*
 * Opens close-on-exec TCP sockets and shuts both directions down before a descriptor is replaced
 * or destroyed, ending the connection even if duplicates remain.
 */
#include "exchange/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zdv {

Socket::~Socket() {
    if (m_fd.Valid()) {
        shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

bool Socket::Open(int family, bool nonBlocking) {
    if (m_fd.Valid()) {
        shutdown(m_fd.Get(), SHUT_RDWR);
    }
    m_fd.Reset(socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
                      IPPROTO_TCP));
    return m_fd.Valid();
}

}  // namespace zdv
