#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "net/unique_fd.h"

namespace zdv::cli {

// Takes SIGINT, SIGTERM and SIGHUP on a thread of its own and hands each to `onStop` at once. The
// signals (and SIGUSR1, which ends the thread) must be blocked in every thread: call BlockAll
// first, before any thread starts.
class StopSignals {
  public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static void BlockAll();

  private:
    std::function<void()> m_onStop;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// SIGINT, SIGTERM and SIGHUP as a descriptor that becomes readable when one arrives, for a wait to
// watch: a single send stops with no thread of its own. Call StopSignals::BlockAll first.
class StopSignalFd {
  public:
    StopSignalFd();
    int Fd() const { return m_fd.Get(); }

  private:
    UniqueFd m_fd;
};

}  // namespace zdv::cli
