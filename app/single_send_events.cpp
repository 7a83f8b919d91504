/*
 * Sits between an exchange and the dialog's own handler, passing events on after small changes.
 */
#include "app/single_send_events.h"

void SingleSendEvents::Connected() {
    m_meaning.Connected();
    m_stepped();
}

void SingleSendEvents::Sent() {
    m_meaning.Sent();
    m_stepped();
}

void SingleSendEvents::Replied(std::string_view bytes,
                               const std::optional<zdv::ReplyReport>& report) {
    // Stored before the event goes on, so the bytes are already in place when the dialog's handler
    // runs.
    m_lastReply = std::string(bytes);
    m_meaning.Replied(bytes, report);
}

void SingleSendEvents::Failed(zdv::ExchangePhase phase, zdv::ExchangeOutcome outcome) {
    // A cancel while receiving goes on as ReceiveFailed; other outcomes pass unchanged.
    if (outcome == zdv::ExchangeOutcome::Cancelled) {
        outcome = CancelledAs(phase);
    }
    m_meaning.Failed(phase, outcome);
}

zdv::ExchangeOutcome SingleSendEvents::CancelledAs(zdv::ExchangePhase phase) {
    switch (phase) {
        case zdv::ExchangePhase::Connect:
        case zdv::ExchangePhase::Handshake:  // the dialog speaks plain TCP: never reached
            return zdv::ExchangeOutcome::ConnectFailed;
        case zdv::ExchangePhase::Send:
            return zdv::ExchangeOutcome::SendFailed;
        case zdv::ExchangePhase::Receive:
            return zdv::ExchangeOutcome::ReceiveFailed;
    }
    // Only a phase value outside the cases above gets here, and it stays Cancelled.
    return zdv::ExchangeOutcome::Cancelled;
}
