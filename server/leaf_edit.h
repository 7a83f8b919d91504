#pragma once

#include <string_view>

#include "server/request_reader.h"

namespace zdv::server {

// When `after` differs from `before` (the document `parts` was read from) only inside the text
// of one plain text element, and the parser takes its new text there as it stands, brings
// `parts` up to `after` (exactly what reading `after` afresh gives) and says true. Otherwise
// leaves `parts` as it was and says false.
bool FollowLeafEdit(RequestParts& parts, std::string_view before, std::string_view after);

}  // namespace zdv::server
