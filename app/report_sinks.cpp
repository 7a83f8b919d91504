/*
 * Passes a send cycle's reports to handed-in window callbacks or to standard error.
 */
#include "app/report_sinks.h"

#include <QMetaObject>
#include <cstdio>
#include <string>

void MessageBoxSink::ArmReplyTimer(int delayMs) {
    m_armTimer(delayMs);
}

void MessageBoxSink::Report(Kind kind, std::string_view text8) {
    m_show(kind, QString::fromStdU16String(m_codec.ToUtf16(text8)));
}

// The queued lambda holds its own copy of the callable, so it does not need this sink when it
// runs.
void DebugLineSink::ArmReplyTimer(int delayMs) {
    // A timer belongs to the thread of its window.
    QMetaObject::invokeMethod(
        &m_window, [arm = m_armTimer, delayMs] { arm(delayMs); }, Qt::QueuedConnection);
}

void DebugLineSink::Report(Kind, std::string_view text8) {
    const std::string line = std::string(text8) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
