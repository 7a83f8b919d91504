#pragma once

#include "net/unique_fd.h"

namespace zdv {

// An IPv4 TCP socket owned for one exchange: shut down in both directions and closed at its end.
// A cancellable socket is non-blocking, for waits in poll; otherwise every call blocks.
class Socket {
  public:
    explicit Socket(bool cancellable);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd.Get(); }
    bool Valid() const { return m_fd.Valid(); }
    bool Cancellable() const { return m_cancellable; }

  private:
    UniqueFd m_fd;
    bool m_cancellable;
};

}  // namespace zdv
