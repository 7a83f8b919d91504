#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compose/notification.h"
#include "compose/protocol.h"
#include "compose/text8.h"

namespace zdv::server {

// Return codes of the stand-in server.
enum ReturnCode : int {
    kAccepted = 0,
    kMalformed = 1,
    kWrongRequestType = 2,
    kBadCredentials = 3,
    kTooLarge = 4,
    kIncomplete = 5,
    kBusy = 6,
    kRejectedByTestMode = 9,
};

const char* DescribeCode(int code);
// One of the codes above (a script may answer with any other).
bool IsServerCode(int code);

// Compares without an early exit, so the time taken tells nothing of a secret's bytes.
bool SameBytes(std::string_view a, std::string_view b);

struct Credentials {
    std::string userName;  // 8-bit, as the client sends it
    std::string password;  // the plain password bytes
};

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

// The reply document: <NResponse><ResponseStandard><RCode/><RDescription/></ResponseStandard>...
// in at most `most` bytes (what a client reads of a reply): a longer description is cut, at a
// character boundary, so the reply stays well-formed.
std::string BuildReply(int code, std::string_view description, const Text8Codec& codec,
                       std::size_t most = REPLY_BUFFER_SIZE);

}  // namespace zdv::server
