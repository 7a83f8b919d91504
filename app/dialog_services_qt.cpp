#include "app/dialog_services_qt.h"

#include <QMetaObject>
#include <QThread>
#include <cstdio>

#include "app/alarm_test_dlg.h"

std::u16string DialogServicesQt::IpAddressText() {
    return m_dialog.IpAddressText().toStdU16String();
}

void DialogServicesQt::ArmReplyTimer(int delayMs) {
    // A timer belongs to the thread of its window: from the worker, arming is posted there.
    // Should the dialog be gone first, Qt drops the call.
    if (QThread::currentThread() == m_dialog.thread()) {
        m_dialog.SetReplyTimer(delayMs);
        return;
    }
    QMetaObject::invokeMethod(
        &m_dialog, [dialog = &m_dialog, delayMs] { dialog->SetReplyTimer(delayMs); },
        Qt::QueuedConnection);
}

void DialogServicesQt::ShowMessage(std::u16string_view text, std::u16string_view caption,
                                   zdv::MessageIcon icon) {
    const auto q = [](std::u16string_view s) {
        return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
    };
    m_dialog.MessageBox(
        q(text), q(caption),
        icon == zdv::MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
        QMessageBox::Ok);
}

void DialogServicesQt::DebugOutput(std::u16string_view text) {
    const std::string line = m_codec.ToText8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
