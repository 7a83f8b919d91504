#include "cli/progress_display.h"

#include <unistd.h>

#include <iostream>

#include "cli/summary.h"

namespace zdv::cli {

ProgressDisplay::ProgressDisplay(const LoadProgress& progress, std::optional<long> count,
                                 std::optional<double> durationS)
    : m_progress(progress), m_count(count), m_durationS(durationS) {
    if (isatty(STDERR_FILENO) == 1) {
        m_thread = std::thread([this] { Run(); });
    }
}

ProgressDisplay::~ProgressDisplay() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_cv.notify_all();
    m_thread.join();
    std::cerr << "\r\033[K" << std::flush;
}

void ProgressDisplay::Run() {
    const auto started = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_cv.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_done; })) {
        const double s = std::chrono::duration<double>(Clock::now() - started).count();
        const ProgressPoint at{m_progress.cycles, m_progress.failures, s, m_count, m_durationS};
        std::cerr << "\r" << ProgressLine(at) << "\033[K" << std::flush;
    }
}

}  // namespace zdv::cli
