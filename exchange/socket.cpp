#include "exchange/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zdv {

Socket::Socket() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {}

Socket::~Socket() {
    if (m_fd.Valid()) {
        shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

}  // namespace zdv
