#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compose/protocol.h"
#include "compose/text8.h"

namespace zdv::server {

// The reply document: <NResponse><ResponseStandard><RCode/><RDescription/></ResponseStandard>...
// in at most `most` bytes (what a client reads of a reply): a longer description is cut, at a
// character boundary, so the reply stays well-formed.
std::string BuildReply(int code, std::string_view description, const Text8Codec& codec,
                       std::size_t most = REPLY_BUFFER_SIZE);

}  // namespace zdv::server
