#pragma once

#include <string_view>

#include "server/request_reader.h"

namespace zdv::server {

// When `after` has the markup of `before` (the document `parts` was read from) byte for byte,
// and differs only in the texts of plain text elements, each of which the parser takes as it
// stands, brings `parts` up to `after` (exactly what reading `after` afresh gives) and says true.
// Otherwise leaves `parts` as it was and says false.
bool FollowTextEdits(RequestParts& parts, std::string_view before, std::string_view after);

}  // namespace zdv::server
