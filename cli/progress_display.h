#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/runner.h"

namespace zdv::cli {

// Redraws the progress line on a terminal every quarter second until the run ends.
class ProgressDisplay {
  public:
    // `count` and `durationS`, when the run has them, give the share done and the time left.
    ProgressDisplay(const LoadProgress& progress, std::optional<long> count,
                    std::optional<double> durationS);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  private:
    void Run();

    const LoadProgress& m_progress;
    const std::optional<long> m_count;
    const std::optional<double> m_durationS;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace zdv::cli
