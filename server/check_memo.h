#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/request_check.h"

namespace zdv::server {

// One thread's last checked request and what its check found. A load sends one request again and
// again, and a check depends only on the bytes and the server's fixed settings: the same bytes
// again are answered from here, without parsing them.
class CheckMemo {
  public:
    CheckMemo(std::optional<Credentials> required, const Text8Codec& codec, Strictness strictness);

    CheckResult Check(std::string_view request);

  private:
    // Larger requests are checked every time rather than kept twice.
    static constexpr std::size_t kMostKeptBytes = std::size_t{16} * 1024;

    std::optional<Credentials> m_required;
    const Text8Codec& m_codec;
    Strictness m_strictness;
    std::string m_request;
    std::optional<CheckResult> m_result;
};

}  // namespace zdv::server
