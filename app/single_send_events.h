#pragma once

#include <functional>
#include <optional>
#include <string>

#include "exchange/exchange.h"

// A single send's events on the window's thread, before the dialog's meaning of them: a cancel by
// the user ends as the failure of the phase it cut short would (connect or receive), the reply's
// bytes are kept for the bytes view, and each step on the way is told for the wait window.
class SingleSendEvents final : public zdv::ExchangeEvents {
  public:
    SingleSendEvents(zdv::ExchangeEvents& meaning, std::optional<std::string>& lastReply,
                     std::function<void()> stepped)
        : m_meaning(meaning), m_lastReply(lastReply), m_stepped(std::move(stepped)) {}

    void Connected() override;
    void Sent() override;
    void Replied(std::string_view bytes, const std::optional<zdv::ReplyReport>& report) override;
    void Failed(zdv::ExchangePhase phase, zdv::ExchangeOutcome outcome) override;

    // What a cancel in `phase` counts as.
    static zdv::ExchangeOutcome CancelledAs(zdv::ExchangePhase phase);

  private:
    zdv::ExchangeEvents& m_meaning;
    std::optional<std::string>& m_lastReply;
    std::function<void()> m_stepped;
};
