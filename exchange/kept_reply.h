#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compose/text8.h"
#include "exchange/exchange.h"

namespace zdv {

// Keeps the bytes of a cycle's one receive, for a caller that reads or shows the reply after the
// cycle: `bytes` as they came, and the text before a zero byte, as replies are read.
class KeptReply final : public ExchangeEvents {
  public:
    void Replied(std::string_view bytes, const std::optional<ReplyReport>& /*report*/) override {
        this->bytes.assign(bytes);
    }
    std::string_view Text() const { return TextBeforeZero(bytes); }
    std::string bytes;
};

}  // namespace zdv
