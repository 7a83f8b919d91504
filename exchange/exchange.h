#pragma once

#include <chrono>
#include <optional>

#include "compose/text8.h"
#include "exchange/buffers.h"
#include "exchange/dialog_services.h"
#include "exchange/interrupt.h"
#include "exchange/reply_memo.h"
#include "exchange/reply_report.h"
#include "net/clock.h"

namespace zdv {

inline constexpr const char16_t* kConnectFailedText = u"Unable to connect to server.";
inline constexpr const char16_t* kReceiveFailedText = u"Unable to receive responce from server";

// Everything one cycle reads and writes besides the socket: the dialog's members and services,
// and, beyond the dialog's behaviour, a handle through which another thread can stop the cycle
// and an optional bound on each phase as a whole (connect, the entire send, the receive). A single
// send from the dialog uses neither. A timeout without a handle gets a watchdog of its own.
struct ExchangeContext {
    const SendBuffer& sendBuffer;
    ReplyBuffer& replyBuffer;
    DialogServices& services;
    const Text8Codec& codec;
    int port = 5500;
    int intervalMs = 1000;
    Interruptible* interrupt = nullptr;  // its watchdog's period must not exceed `timeout`
    std::optional<std::chrono::milliseconds> timeout;
    ReplyMemo* replyMemo = nullptr;  // for a client that reads many replies, one at a time
};

enum class ExchangeOutcome {
    Reported,            // a reply with a return code and description
    ReplyWithoutReport,  // a reply that is not XML or lacks the result elements
    ConnectFailed,
    SendFailed,
    ReceiveFailed,
    TimedOut,
    Cancelled,
    Error,  // an exception inside the cycle; the last, for tables indexed by outcome
};

enum class ExchangePhase { Connect, Send, Receive };

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::Error;
    ExchangePhase phase = ExchangePhase::Connect;  // the phase the cycle ended in
    std::optional<ReplyReport> report;
    Clock::duration connectTime{};
};

// One request/reply cycle on a fresh connection. Reports as the dialog does (message boxes when
// interactive, else the debug output); the result is for callers that count outcomes.
ExchangeResult ExchangeWithServer(ReportMode mode, const ExchangeContext& context);

}  // namespace zdv
