// Arbitrary bytes as a request to the stand-in server: checking must never crash, and the reply
// it makes of what it found (the real description, not the fixed text per code) must always be
// well-formed, at most what the client reads of a reply, and readable by the client.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/reply_report.h"
#include "server/reply_xml.h"
#include "server/request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zdv::Text8Codec codec("UTF-8");
    static const std::optional<zdv::server::Credentials> creds =
        zdv::server::Credentials{"user", "pass"};
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const auto checked = zdv::server::CheckRequest(request, size % 2 ? creds : std::nullopt, codec);
    const std::string reply = zdv::server::BuildReply(checked.code, checked.description, codec);
    if (reply.size() > zdv::REPLY_BUFFER_SIZE || !zdv::ReadReply(reply, codec)) {
        std::abort();
    }
    return 0;
}
