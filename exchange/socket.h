#pragma once

#include <chrono>
#include <optional>

namespace zdv {

using Clock = std::chrono::steady_clock;

// A descriptor that, once signalled, wakes every wait that watches it, for good.
class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Signal() const;
    bool Signalled() const;
    int Fd() const { return m_read; }

  private:
    int m_read = -1;
    int m_write = -1;
};

enum class WaitStatus { Ready, Cancelled, TimedOut, Failed };

// Waits until `fd` is ready for `events` (poll flags), `wake` is signalled or `deadline` passes;
// `revents`, when given, receives what poll reported for `fd`. Without wake and deadline it waits
// as long as a blocking call would.
WaitStatus WaitForFd(int fd, short events, const WakeSignal* wake,
                     std::optional<Clock::time_point> deadline, short* revents = nullptr);

// Pauses for `duration` unless `wake` is signalled first; true when the pause ran to its end.
bool PauseFor(std::chrono::milliseconds duration, const WakeSignal* wake);

// An IPv4 TCP socket owned for one exchange: shut down in both directions and closed at its end.
// A cancellable socket is non-blocking, for waits in poll; otherwise every call blocks.
class Socket {
  public:
    explicit Socket(bool cancellable);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    bool Cancellable() const { return m_cancellable; }

  private:
    int m_fd;
    bool m_cancellable;
};

}  // namespace zdv
