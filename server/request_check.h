#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct Credentials {
    std::string userName;  // 8-bit, as the client sends it
    std::string password;  // the plain password bytes
};

// What a notification carried, in the server's 8-bit text (the password is never kept).
struct Notification {
    std::string userName;
    std::string alarmType;
    std::string moduleName;
    std::vector<std::pair<std::string, std::string>> custom;
};

struct CheckResult {
    int code = kMalformed;
    std::optional<Notification> notification;  // set once the document could be read
};

// Checks one request text (without its zero byte): a well-formed NData document of the
// notification request type and, when `required` is given, matching credentials.
CheckResult CheckRequest(std::string_view request, const std::optional<Credentials>& required,
                         const Text8Codec& codec);

// The reply document: <NResponse><ResponseStandard><RCode/><RDescription/></ResponseStandard>...
std::string BuildReply(int code, std::string_view description, const Text8Codec& codec);

}  // namespace zdv::server
