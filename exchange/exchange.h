#pragma once

#include <chrono>
#include <optional>

#include "buffers.h"
#include "dialog_services.h"
#include "reply_report.h"
#include "socket.h"
#include "text8.h"

namespace zdv {

inline constexpr const char16_t* kConnectFailedText = u"Unable to connect to server.";
inline constexpr const char16_t* kReceiveFailedText = u"Unable to receive responce from server";

// What one cycle reads of the dialog's members.
struct ExchangeInputs {
    const SendBuffer& sendBuffer;
    int port = 5500;
    int intervalMs = 1000;
};

// Beyond the dialog's behaviour: a stop request that ends any wait at once, and an optional
// bound on each wait (the dialog uses neither bound nor cancel in a single send).
struct ExchangeOptions {
    const WakeSignal* cancel = nullptr;
    std::optional<std::chrono::milliseconds> timeout;
};

enum class ExchangeOutcome {
    Reported,            // a reply with a return code and description
    ReplyWithoutReport,  // a reply that is not XML or lacks the result elements
    ConnectFailed,
    SendFailed,
    ReceiveFailed,
    TimedOut,
    Cancelled,
    Error,  // an exception inside the cycle
};

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::Error;
    std::optional<ReplyReport> report;
    Clock::duration connectTime{};
};

// One request/reply cycle on a fresh connection. Reports as the dialog does (message boxes when
// interactive, else the debug output); the result is for callers that count outcomes.
ExchangeResult ExchangeWithServer(bool interactive, const ExchangeInputs& inputs,
                                  ReplyBuffer& replyBuffer, DialogServices& services,
                                  const Text8Codec& codec, const ExchangeOptions& options = {});

}  // namespace zdv
