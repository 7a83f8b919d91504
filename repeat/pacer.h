#pragma once

#include <chrono>

#include "net/wait.h"
#include "net/wake_signal.h"

namespace zdv {

// How the worker waits between cycles: in real time in the product; on a clock a test moves.
class Pacer {
  public:
    virtual ~Pacer() = default;
    // Pauses for `duration` unless `wake` is signalled first; true when the pause ran to its end.
    virtual bool Pause(std::chrono::milliseconds duration, const WakeSignal& wake) = 0;
};

class RealTimePacer final : public Pacer {
  public:
    bool Pause(std::chrono::milliseconds duration, const WakeSignal& wake) override {
        return PauseFor(duration, &wake);
    }
};

}  // namespace zdv
