#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compose/protocol.h"
#include "compose/text8.h"

namespace zdv::server {

// An element a scripted reply adds: its names from under the root down (existing ones reused:
// ResponseStandard, AuthCode puts AuthCode beside the code), and its text (8-bit).
struct ReplyElement {
    std::vector<std::string> path;
    std::string value;
};

// The reply document: <NResponse><ResponseStandard><RCode/><RDescription/></ResponseStandard>...
// in at most `most` bytes (what a client reads of a reply): a longer description is cut, at a
// character boundary, so the reply stays well-formed.
std::string BuildReply(int code, std::string_view description, const Text8Codec& codec,
                       std::size_t most = REPLY_BUFFER_SIZE);

// The same with elements added; the longest of the texts is cut first when it does not fit.
std::string BuildReply(int code, std::string_view description,
                       std::span<const ReplyElement> elements, const Text8Codec& codec,
                       std::size_t most = REPLY_BUFFER_SIZE);

}  // namespace zdv::server
