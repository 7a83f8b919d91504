#pragma once

#include "net/unique_fd.h"

namespace zdv {

// A TCP socket owned for one exchange, blocking unless asked: shut down in both directions and
// closed at its end. None until opened for an address family.
class Socket {
  public:
    Socket() = default;
    ~Socket();
    // Closes the one open, if any, and opens one of `family` (AF_INET, AF_INET6).
    bool Open(int family, bool nonBlocking = false);
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd.Get(); }
    bool Valid() const { return m_fd.Valid(); }

  private:
    UniqueFd m_fd;
};

}  // namespace zdv
