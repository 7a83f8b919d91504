#pragma once

#include "net/unique_fd.h"

namespace zdv {

// A descriptor that, once signalled, wakes every wait that watches it, for good.
class WakeSignal {
  public:
    WakeSignal();

    void Signal() const;
    bool Signalled() const;
    int Fd() const { return m_read.Get(); }

  private:
    UniqueFd m_read;
    UniqueFd m_write;
};

}  // namespace zdv
