#pragma once

#include "net/unique_fd.h"

namespace zdv {

// A blocking IPv4 TCP socket owned for one exchange: shut down in both directions and closed at
// its end.
class Socket {
  public:
    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd.Get(); }
    bool Valid() const { return m_fd.Valid(); }

  private:
    UniqueFd m_fd;
};

}  // namespace zdv
