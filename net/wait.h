#pragma once

#include <chrono>
#include <optional>

#include "net/clock.h"
#include "net/wake_signal.h"

namespace zdv {

enum class WaitStatus { Ready, Cancelled, TimedOut, Failed };

// Waits until `fd` is ready for `events` (poll flags), `wake` is signalled or `deadline` passes;
// `revents`, when given, receives what poll reported for `fd`. Without wake and deadline it waits
// as long as a blocking call would.
WaitStatus WaitForFd(int fd, short events, const WakeSignal* wake,
                     std::optional<Clock::time_point> deadline, short* revents = nullptr);
// The same, woken by any descriptor that becomes readable (none: -1), such as a signalfd.
WaitStatus WaitForFd(int fd, short events, int wakeFd, std::optional<Clock::time_point> deadline,
                     short* revents = nullptr);

// Pauses for `duration` unless `wake` is signalled first; true when the pause ran to its end.
bool PauseFor(std::chrono::milliseconds duration, const WakeSignal* wake);
// Pauses until `deadline` (at once when it has passed) unless `wake` is signalled first.
bool PauseUntil(Clock::time_point deadline, const WakeSignal* wake);

}  // namespace zdv
