#pragma once

#include <string_view>

#include "exchange/buffers.h"
#include "report/reply_buffer.h"
#include "exchange/exchange.h"

namespace zdv {

// Where a window's cycle reports go: a message box on the window, or a debug line.
class ReportSink {
  public:
    enum class Kind { Failure, Reply };
    virtual ~ReportSink() = default;
    // Arms (or re-arms) the one-shot timer that shows the reply buffer in the window.
    virtual void ArmReplyTimer(int delayMs) = 0;
    // One report, in 8-bit text: a failure ("Error") or the reply ("Response From Server").
    virtual void Report(Kind kind, std::string_view text8) = 0;
};

// A cycle's events as the dialog and its repeat worker show them: the timer armed once the
// request is out, the reply buffer emptied for the receive and then holding the reply or the
// receive failure text, the connect and receive failures and a readable reply reported. A failed
// send, a stop, a time limit and a reply without its result elements say nothing.
class CycleReport final : public ExchangeEvents {
  public:
    CycleReport(ReplyBuffer& replyBuffer, ReportSink& sink, int intervalMs)
        : m_replyBuffer(replyBuffer), m_sink(sink), m_intervalMs(intervalMs) {}

    void Sent() override;
    void Replied(std::string_view bytes, const std::optional<ReplyReport>& report) override;
    void Failed(ExchangePhase phase, ExchangeOutcome outcome) override;

  private:
    ReplyBuffer& m_replyBuffer;
    ReportSink& m_sink;
    const int m_intervalMs;
};

}  // namespace zdv
