#pragma once

#include <string>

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

// Each code's description in a reply, and what the help adds of when it is given.
struct CodeMeaning {
    int code;
    const char* text;
    const char* when;
};
inline constexpr CodeMeaning kReturnCodes[] = {
    {kAccepted, "Notification accepted", ""},
    {kMalformed, "Malformed request",
     "; the description names the fault: not well-formed XML (the\n"
     "     parser's message, line and column; a document type declaration or nesting deeper than\n"
     "     256 levels count as such), the root is not NData, NData/... is missing (a DParam\n"
     "     without ParamName or ParamVal too), the connection closed before the zero byte; and\n"
     "     unless --lenient: NData/... out of order, repeated or not part of the request, a value\n"
     "     over 255 bytes, more than 5 DParam, a UserPassword that is not base64"},
    {kWrongRequestType, "Unknown request type",
     " (NData/NRequestType is \"...\": expected zdvATMPOSNotificationRealTime)"},
    {kBadCredentials, "Authentication failed",
     " (only with --user and --password-env; never says which part)"},
    {kTooLarge, "Request too large", " (over --max-request-bytes before its zero byte)"},
    {kIncomplete, "Request not completed in time",
     " (no zero byte within --read-timeout-ms of its arrival)"},
    {kBusy, "Server busy",
     ": more than --max-connections held at once, or the request would take the\n"
     "     bytes held for all requests past --max-held-bytes"},
    {kRejectedByTestMode, "Notification rejected by test mode", " (--reject-every)"},
};

// The description a reply with `code` carries; "Unknown error" for a code not above.
const char* DescribeCode(int code);
// The help's table of the codes above.
std::string ReturnCodesHelp();
// One of the codes above (a script may answer with any other).
bool IsServerCode(int code);

}  // namespace zdv::server
