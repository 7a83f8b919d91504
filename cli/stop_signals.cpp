/*
 * Two ways to receive a stop request: a thread that waits for signals and runs a callback, or a
 * descriptor to poll. Both depend on the signals being blocked, since a blocked signal stays
 * pending until sigwait or a read of the descriptor takes it.
 */
#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

namespace zdv::cli {
namespace {

// A closed terminal (SIGHUP) ends a run as Ctrl-C does: its outputs are still written whole.
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t Signals() {
    sigset_t set = StopSet();
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

void StopSignals::BlockAll() {
    const sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// m_thread is declared last, so the callback and m_quit exist before the thread reads them.
StopSignals::StopSignals(std::function<void()> onStop)
    : m_onStop(std::move(onStop)), m_thread([this] {
          const sigset_t set = Signals();
          for (;;) {
              int received = 0;
              if (sigwait(&set, &received) != 0) {
                  continue;
              }
              if (received == SIGUSR1 && m_quit.load()) {
                  return;
              }
              if (received != SIGUSR1) {
                  m_onStop();
              }
          }
      }) {}

StopSignals::~StopSignals() {
    // Set before the signal, so the woken thread sees it and returns; a SIGUSR1 without it is
    // ignored.
    m_quit.store(true);
    pthread_kill(m_thread.native_handle(), SIGUSR1);
    m_thread.join();
}

StopSignalFd::StopSignalFd() {
    const sigset_t set = StopSet();
    m_fd.Reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

}  // namespace zdv::cli
