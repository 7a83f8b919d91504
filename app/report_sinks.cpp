#include "app/report_sinks.h"

#include <QMetaObject>
#include <cstdio>
#include <string>

#include "app/alarm_test_dlg.h"

void MessageBoxSink::ArmReplyTimer(int delayMs) {
    m_dialog.SetReplyTimer(delayMs);
}

void MessageBoxSink::Report(Kind kind, std::string_view text8) {
    m_dialog.ReportArriving();
    const QString text = QString::fromStdU16String(m_codec.ToUtf16(text8));
    if (kind == Kind::Failure) {
        m_dialog.MessageBox(text, "Error", QMessageBox::Critical, QMessageBox::Ok);
    } else {
        m_dialog.MessageBox(text, "Response From Server", QMessageBox::NoIcon, QMessageBox::Ok);
    }
}

void DebugLineSink::ArmReplyTimer(int delayMs) {
    // A timer belongs to the thread of its window.
    QMetaObject::invokeMethod(
        &m_dialog, [dialog = &m_dialog, delayMs] { dialog->SetReplyTimer(delayMs); },
        Qt::QueuedConnection);
}

void DebugLineSink::Report(Kind, std::string_view text8) {
    const std::string line = std::string(text8) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
