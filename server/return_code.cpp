#include "server/return_code.h"

namespace zdv::server {

bool IsServerCode(int code) {
    return (code >= kAccepted && code <= kBusy) || code == kRejectedByTestMode;
}

const char* DescribeCode(int code) {
    switch (code) {
        case kAccepted:
            return "Notification accepted";
        case kMalformed:
            return "Malformed request";
        case kWrongRequestType:
            return "Unknown request type";
        case kBadCredentials:
            return "Authentication failed";
        case kTooLarge:
            return "Request too large";
        case kIncomplete:
            return "Request not completed in time";
        case kBusy:
            return "Server busy";
        case kRejectedByTestMode:
            return "Notification rejected by test mode";
        default:
            return "Unknown error";
    }
}

}  // namespace zdv::server
