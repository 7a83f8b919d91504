#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compose/text8.h"
#include "exchange/reply_report.h"

namespace zdv {

// The last reply one client read and what it said. Under load a server answers with the same
// bytes again and again; those are read once.
class ReplyMemo {
  public:
    std::optional<ReplyReport> Read(std::string_view reply, const Text8Codec& codec);

  private:
    std::string m_reply;
    std::optional<ReplyReport> m_report;
    bool m_valid = false;
};

}  // namespace zdv
