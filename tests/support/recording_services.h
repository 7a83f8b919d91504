/*
 * Two substitutes for the dialog's services: one keeps the details of what it is called with, the
 * other keeps only totals and can block a test until enough outputs arrive. Worker threads call
 * the overrides while the test reads the results, so each object guards its changing state with
 * its own mutex. The readers return copies, which stay valid while further calls come in.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/dialog_services.h"

namespace zdv::test {

// A dialog stand-in that records every service call; safe to use from a worker thread.
class RecordingServices : public DialogServices {
  public:
    struct Message {
        std::u16string text, caption;
        MessageIcon icon;
    };
    explicit RecordingServices(std::u16string ip = u"127.0.0.1") : m_ip(std::move(ip)) {}

    std::u16string IpAddressText() override {
        const std::lock_guard lock(m_mutex);
        return m_ip;
    }
    void ArmReplyTimer(int delayMs) override {
        const std::lock_guard lock(m_mutex);
        m_timerArms.push_back(delayMs);
    }
    void ShowMessage(std::u16string_view text, std::u16string_view caption,
                     MessageIcon icon) override {
        const std::lock_guard lock(m_mutex);
        // The views may not outlive the call, so the text and caption are copied into owned
        // strings.
        m_messages.push_back({std::u16string(text), std::u16string(caption), icon});
    }
    void DebugOutput(std::u16string_view text) override {
        const std::lock_guard lock(m_mutex);
        m_debug.emplace_back(text);
    }

    std::vector<int> TimerArms() const {
        const std::lock_guard lock(m_mutex);
        return m_timerArms;
    }
    std::vector<Message> Messages() const {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<std::u16string> Debug() const {
        const std::lock_guard lock(m_mutex);
        return m_debug;
    }

  private:
    mutable std::mutex m_mutex;
    std::u16string m_ip;
    std::vector<int> m_timerArms;
    std::vector<Message> m_messages;
    std::vector<std::u16string> m_debug;
};

// A quiet stand-in that only counts the debug outputs (and those that are not an accepted
// report), and lets a caller wait for a count; safe from any thread.
class CountingServices : public DialogServices {
  public:
    std::u16string IpAddressText() override { return u"127.0.0.1"; }
    void ArmReplyTimer(int) override {}
    void ShowMessage(std::u16string_view text, std::u16string_view, MessageIcon) override {
        // A message counts as an output too. No lock is taken here because DebugOutput locks the
        // same non-recursive mutex.
        DebugOutput(text);
    }
    void DebugOutput(std::u16string_view text) override {
        const std::lock_guard lock(m_mutex);
        ++m_count;
        // The phrase may stand anywhere in the text; an output without it adds to both totals.
        if (text.find(u"Return Code: 0") == std::u16string_view::npos) {
            ++m_failures;
        }
        // Waiters may want different counts, so all are woken and each checks its own.
        m_cv.notify_all();
    }
    // True when `count` outputs have arrived within `limit`.
    bool WaitFor(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        // The predicate is tested first, so a count already reached returns at once. The count is
        // the total since the last Reset: after 3 outputs, WaitFor(5) needs two more.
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
        // Both totals return to zero under one lock, so no output is counted between the two.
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
