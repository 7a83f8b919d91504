#include "report/cycle_report.h"

namespace zdv {

void CycleReport::Sent() {
    m_sink.ArmReplyTimer(m_intervalMs);
    m_replyBuffer.Clear();
}

void CycleReport::Replied(std::string_view bytes, const std::optional<ReplyReport>& report) {
    m_replyBuffer.Assign(bytes);
    if (report) {
        m_sink.Report(ReportSink::Kind::Reply, FormatReport(*report));
    }
}

void CycleReport::Failed(ExchangePhase, ExchangeOutcome outcome) {
    const std::optional<std::string_view> text = FailureText(outcome);
    if (!text) {
        return;
    }
    // The receive failure also stands in the response box, where the reply would have been.
    if (outcome == ExchangeOutcome::ReceiveFailed) {
        m_replyBuffer.Assign(*text);
    }
    m_sink.Report(ReportSink::Kind::Failure, *text);
}

}  // namespace zdv
