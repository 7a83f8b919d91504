#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "report/cycle_report.h"

namespace zdv::test {

// A window stand-in that records every timer arming and report; safe to use from a worker.
class RecordingSink : public ReportSink {
  public:
    struct Entry {
        Kind kind;
        std::string text;
        bool operator==(const Entry&) const = default;
    };

    void ArmReplyTimer(int delayMs) override {
        const std::lock_guard lock(m_mutex);
        m_timerArms.push_back(delayMs);
    }
    void Report(Kind kind, std::string_view text8) override {
        const std::lock_guard lock(m_mutex);
        m_reports.push_back({kind, std::string(text8)});
    }

    std::vector<int> TimerArms() const {
        const std::lock_guard lock(m_mutex);
        return m_timerArms;
    }
    std::vector<Entry> Reports() const {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<int> m_timerArms;
    std::vector<Entry> m_reports;
};

// A quiet stand-in that only counts the reports (and those that are not an accepted report),
// and lets a caller wait for a count; safe from any thread.
class CountingSink : public ReportSink {
  public:
    void ArmReplyTimer(int) override {}
    void Report(Kind, std::string_view text8) override {
        const std::lock_guard lock(m_mutex);
        ++m_count;
        if (text8.find("Return Code: 0") == std::string_view::npos) {
            ++m_failures;
        }
        m_cv.notify_all();
    }
    // True when `count` reports have arrived within `limit`.
    bool WaitFor(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_count >= count; });
    }
    int Count() const {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }
    int Failures() const {
        const std::lock_guard lock(m_mutex);
        return m_failures;
    }
    void Reset() {
        const std::lock_guard lock(m_mutex);
        m_count = 0;
        m_failures = 0;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
    int m_failures = 0;
};

}  // namespace zdv::test
