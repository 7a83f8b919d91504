/*
 * Turns a cycle's events into sink reports, a reply timer and the contents of the reply buffer.
 */
#include "exchange/cycle_report.h"

namespace zdv {

void CycleReport::Sent() {
    m_sink.ArmReplyTimer(m_intervalMs);
    m_replyBuffer.Clear();
}

void CycleReport::Replied(std::string_view bytes, const std::optional<ReplyReport>& report) {
    m_replyBuffer.Assign(bytes);
    // Without a report, the bytes are kept but nothing reaches the sink.
    if (report) {
        m_sink.Report(ReportSink::Kind::Reply, FormatReport(*report));
    }
}

// Other outcomes, such as Cancelled, touch neither sink nor buffer.
void CycleReport::Failed(ExchangePhase, ExchangeOutcome outcome) {
    if (outcome == ExchangeOutcome::ConnectFailed) {
        m_sink.Report(ReportSink::Kind::Failure, kConnectFailedText);
    } else if (outcome == ExchangeOutcome::ReceiveFailed) {
        m_replyBuffer.Assign(kReceiveFailedText);
        m_sink.Report(ReportSink::Kind::Failure, kReceiveFailedText);
    }
}

}  // namespace zdv
