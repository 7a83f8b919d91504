#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exchange/reply_report.h"

namespace zdv::cli {

// A load client's reply reader that remembers the last reply and what it said. Under load a
// server answers with the same bytes again and again; those are read once.
class ReplyMemo final : public ReplyReader {
  public:
    using ReplyReader::ReplyReader;
    std::optional<ReplyReport> Read(std::string_view reply) override;

  private:
    std::string m_reply;
    std::optional<ReplyReport> m_report;
    bool m_valid = false;
};

}  // namespace zdv::cli
