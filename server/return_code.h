#pragma once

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

}  // namespace zdv::server
