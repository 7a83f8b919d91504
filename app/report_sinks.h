#pragma once

#include "compose/text8.h"
#include "exchange/cycle_report.h"

class CzdvATMPOSAlarmTestDlg;

// A single send's reports: message boxes owned by the dialog, the timer armed on its window.
// On the user-interface thread only.
class MessageBoxSink final : public zdv::ReportSink {
  public:
    MessageBoxSink(CzdvATMPOSAlarmTestDlg& dialog, const zdv::Text8Codec& codec)
        : m_dialog(dialog), m_codec(codec) {}
    void ArmReplyTimer(int delayMs) override;
    void Report(Kind kind, std::string_view text8) override;

  private:
    CzdvATMPOSAlarmTestDlg& m_dialog;
    const zdv::Text8Codec& m_codec;
};

// The repeat worker's reports: debug lines on standard error, the timer arming posted to the
// dialog's thread (dropped by Qt should the dialog be gone first). Callable from any thread.
class DebugLineSink final : public zdv::ReportSink {
  public:
    explicit DebugLineSink(CzdvATMPOSAlarmTestDlg& dialog) : m_dialog(dialog) {}
    void ArmReplyTimer(int delayMs) override;
    void Report(Kind kind, std::string_view text8) override;

  private:
    CzdvATMPOSAlarmTestDlg& m_dialog;
};
