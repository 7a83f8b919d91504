#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compose/text8.h"
#include "server/fault_mode.h"
#include "server/reply_xml.h"

namespace zdv::server {

// An answer as data: the writes and their times from now, then how the connection ends.
struct AnswerPlan {
    enum class End { Close, Hold, Reset };
    std::vector<std::pair<std::chrono::milliseconds, std::string>> writes;
    std::chrono::milliseconds closeAt{0};
    End end = End::Close;

    // Nothing to wait for: the writes at once, then the end.
    bool AtOnce() const { return closeAt.count() == 0 && end != End::Hold; }
};

struct PlannedReply {
    int code = 0;
    std::string_view description;
    const std::string* built = nullptr;      // the reply already built for these, if one is
    std::span<const ReplyElement> elements;  // a scripted reply's own elements
};

struct FaultTimes {
    std::chrono::milliseconds delay{0};  // before anything (a script's delay)
    std::chrono::milliseconds pause{0};  // of Delay and Split
};

// How `fault` answers with `reply`.
AnswerPlan PlanAnswer(const PlannedReply& reply, FaultMode fault, FaultTimes times,
                      const Text8Codec& codec);

}  // namespace zdv::server
