#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "compose/text8.h"
#include "report/cycle_report.h"

// A single send's reports: message boxes, the timer armed on the window. What to do with each
// is the window's, handed in; on the user-interface thread only.
class MessageBoxSink final : public zdv::ReportSink {
  public:
    using ArmTimer = std::function<void(int delayMs)>;
    using Show = std::function<void(Kind kind, const QString& text)>;
    MessageBoxSink(ArmTimer armTimer, Show show, const zdv::Text8Codec& codec)
        : m_armTimer(std::move(armTimer)), m_show(std::move(show)), m_codec(codec) {}
    void ArmReplyTimer(int delayMs) override;
    void Report(Kind kind, std::string_view text8) override;

  private:
    ArmTimer m_armTimer;
    Show m_show;
    const zdv::Text8Codec& m_codec;
};

// The repeat worker's reports: debug lines on standard error, the timer arming posted to the
// window's thread (dropped by Qt should the window be gone first). Callable from any thread.
class DebugLineSink final : public zdv::ReportSink {
  public:
    DebugLineSink(QObject& window, MessageBoxSink::ArmTimer armTimer)
        : m_window(window), m_armTimer(std::move(armTimer)) {}
    void ArmReplyTimer(int delayMs) override;
    void Report(Kind kind, std::string_view text8) override;

  private:
    QObject& m_window;
    MessageBoxSink::ArmTimer m_armTimer;
};
