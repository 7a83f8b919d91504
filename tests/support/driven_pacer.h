#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "net/unique_fd.h"
#include "net/wait.h"
#include "repeat/pacer.h"

namespace zdv::test {

// A clock the test moves: each pause is noted and lasts until the test ends it with Advance
// (or the worker's wake ends it). Bounded all the same: a pause nobody ends runs out in 10 s.
class DrivenPacer final : public Pacer {
  public:
    DrivenPacer() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_read.Reset(fds[0]);
            m_write.Reset(fds[1]);
        }
    }

    bool Pause(std::chrono::milliseconds duration, const WakeSignal& wake) override {
        {
            const std::lock_guard lock(m_mutex);
            m_pauses.push_back(duration);
        }
        const auto status =
            WaitForFd(m_read.Get(), POLLIN, &wake, Clock::now() + std::chrono::seconds(10));
        if (status == WaitStatus::Cancelled) {
            return false;
        }
        char byte = 0;
        [[maybe_unused]] const auto taken = read(m_read.Get(), &byte, 1);
        return true;
    }

    // Ends the pause under way, or the next one to begin.
    void Advance() const {
        const char byte = 1;
        [[maybe_unused]] const auto given = write(m_write.Get(), &byte, 1);
    }

    std::vector<std::chrono::milliseconds> Pauses() const {
        const std::lock_guard lock(m_mutex);
        return m_pauses;
    }

  private:
    UniqueFd m_read;
    UniqueFd m_write;
    mutable std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_pauses;
};

}  // namespace zdv::test
