#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compose/notification.h"
#include "compose/protocol.h"
#include "compose/text8.h"
#include "server/credentials.h"
#include "server/return_code.h"

namespace zdv::server {

// What a notification carried, in the server's 8-bit text; its password is never kept.
using zdv::Notification;

struct CheckResult {
    int code = kMalformed;
    std::string description;                   // names the fault; 8-bit text
    std::optional<Notification> notification;  // what could be read of the notification
    std::vector<std::string> letThrough;       // what a lenient check accepted that strict refuses
    bool passwordGiven = false;                // a non-empty UserPassword
    std::optional<bool> passwordMatched;       // with credentials required and read that far
};

// How strictly a request's layout and limits are held to.
enum class Strictness {
    Strict,   // the layout, the 255-byte values, five pairs, a base64 password: as the tool sends
    Lenient,  // whatever is well-formed and complete
};

// Checks one request text (without its zero byte): a well-formed NData document of the
// notification request type, laid out and sized as the tool sends it (unless lenient), and, when
// `required` is given, matching credentials. The description names the first fault found, never
// which part of the credentials was wrong, never either of them.
CheckResult CheckRequest(std::string_view request, const std::optional<Credentials>& required,
                         const Text8Codec& codec, Strictness strictness = Strictness::Strict);

struct RequestParts;

// The same check of a request already read.
CheckResult CheckRequestParts(const RequestParts& parts, const std::optional<Credentials>& required,
                              const Text8Codec& codec, Strictness strictness);

}  // namespace zdv::server
