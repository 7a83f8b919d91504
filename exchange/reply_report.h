#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compose/text8.h"
#include "exchange/dialog_services.h"

namespace zdv {

inline constexpr int REPLY_TIMER_ID = 5000;

// Where an exchange reports its failures and the reply: message boxes or the debug output; or,
// for callers that only count outcomes (a load run), nowhere.
enum class ReportMode { Quiet, Interactive, Counted };

struct ReplyReport {
    std::u16string code;
    std::u16string description;
};

// Reads root/ResponseStandard/{RCode,RDescription} from 8-bit reply text; nothing when the reply
// is not XML or lacks one of them.
std::optional<ReplyReport> ReadReply(std::string_view reply, const Text8Codec& codec);

// "Response from server\nReturn Code: <code>\nDescription: <description>"
std::u16string FormatReport(const ReplyReport& report);

class ReplyMemo;

// Reads the reply (through `memo` when given) and reports it (a message box when interactive,
// else the debug output). Silent when there is nothing to report.
std::optional<ReplyReport> ReportReply(std::string_view reply, ReportMode mode,
                                       DialogServices& services, const Text8Codec& codec,
                                       ReplyMemo* memo = nullptr);

}  // namespace zdv
