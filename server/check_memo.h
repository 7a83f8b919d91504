#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoint.h"
#include "server/request_check.h"
#include "server/request_reader.h"

namespace zdv::server {

// One thread's last checked request, what its check found and what was read of it. A check
// depends only on the bytes and the server's fixed settings: the same bytes again are answered
// from here without parsing them, and a request that differs only in one element's text (as a
// sender's notifications do) is read by following that edit rather than parsing it all again.
// Only the host whose request is kept is answered from here: how long a check takes never tells
// one client what another sent.
class CheckMemo {
  public:
    CheckMemo(std::optional<Credentials> required, const Text8Codec& codec, Strictness strictness);

    CheckResult Check(std::string_view request, const HostAddress& from = {});

  private:
    // Larger requests are checked every time rather than kept twice.
    static constexpr std::size_t kMostKeptBytes = std::size_t{16} * 1024;

    const RequestParts& Read(std::string_view utf8, bool sameHost);
    void Keep(std::string_view request, std::string_view utf8, const HostAddress& from,
              const CheckResult& result);

    std::optional<Credentials> m_required;
    const Text8Codec& m_codec;
    Strictness m_strictness;
    HostAddress m_from;
    std::string m_request;
    std::optional<CheckResult> m_result;
    std::string m_document;  // the request as read (UTF-8), when m_parts holds what was read
    std::optional<RequestParts> m_parts;
};

}  // namespace zdv::server
