// Arbitrary bytes as a request to the stand-in server: checking must never crash, and the reply
// it makes of what it found (the real description, not the fixed text per code) must always be
// well-formed, at most what the client reads of a reply, and readable by the client. A memo fed
// every input in turn (the fuzzer's inputs are edits of each other) answers as the fresh check.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/reply_report.h"
#include "server/check_memo.h"
#include "server/reply_xml.h"
#include "server/request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zdv::Text8Codec codec("UTF-8");
    static const std::optional<zdv::server::Credentials> creds =
        zdv::server::Credentials{"user", "pass"};
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const std::optional<zdv::server::Credentials>& required = size % 2 ? creds : std::nullopt;
    const auto checked = zdv::server::CheckRequest(request, required, codec);
    static zdv::server::CheckMemo memos[2] = {
        {std::nullopt, codec, zdv::server::Strictness::Strict},
        {creds, codec, zdv::server::Strictness::Strict}};
    const auto remembered = memos[size % 2].Check(request);
    if (remembered.code != checked.code || remembered.description != checked.description ||
        remembered.letThrough != checked.letThrough ||
        remembered.notification.has_value() != checked.notification.has_value() ||
        (checked.notification && remembered.notification->fields != checked.notification->fields)) {
        std::abort();
    }
    const std::string reply = zdv::server::BuildReply(checked.code, checked.description, codec);
    if (reply.size() > zdv::REPLY_BUFFER_SIZE || !zdv::ReadReply(reply, codec)) {
        std::abort();
    }
    return 0;
}
