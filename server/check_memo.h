#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.h"
#include "server/request_check.h"
#include "server/request_reader.h"

namespace zdv::server {

// One thread's last checked request from each of the last few hosts, what its check found and
// what was read of it. A check depends only on the bytes and the server's fixed settings: the
// same bytes again are answered from here without parsing them, and a request that differs only
// in its elements' texts (as a sender's notifications do) is read by following those edits
// rather than parsing it all again. A host is only ever answered from its own requests: how long a
// check takes never tells one client what another sent.
class CheckMemo {
  public:
    CheckMemo(std::optional<Credentials> required, const Text8Codec& codec, Strictness strictness);

    CheckResult Check(std::string_view request, const HostAddress& from = {});

  private:
    // Larger requests are checked every time rather than kept twice.
    static constexpr std::size_t kMostKeptBytes = std::size_t{16} * 1024;
    // Senders interleave: each keeps its own last request, the one heard from longest ago
    // making way for a new one.
    static constexpr std::size_t kMostHosts = 8;

    struct Kept {
        HostAddress from;
        std::uint64_t used = 0;
        std::string request;
        std::optional<CheckResult> result;
        std::string document;  // the request as read (UTF-8), when `parts` holds what was read
        std::optional<RequestParts> parts;
    };

    Kept& KeptFor(const HostAddress& from);
    static const RequestParts& Read(Kept& kept, std::string_view utf8);
    static void Keep(Kept& kept, std::string_view request, std::string_view utf8,
                     const CheckResult& result);

    std::optional<Credentials> m_required;
    const Text8Codec& m_codec;
    Strictness m_strictness;
    std::vector<Kept> m_kept;
    std::uint64_t m_uses = 0;
};

}  // namespace zdv::server
