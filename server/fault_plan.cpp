/*
 * Translates a fault mode into a schedule of writes and an ending, without touching a socket.
 * Times count from the moment the plan is carried out: the script's delay shifts the whole
 * schedule, and the pause spaces what follows it. Modes that send nothing set their own closing
 * time, while the others close with their last write.
 */
#include "server/fault_plan.h"

#include "server/reply_xml.h"

namespace zdv::server {

AnswerPlan PlanAnswer(const PlannedReply& reply, FaultMode fault, FaultTimes times,
                      const Text8Codec& codec) {
    const auto delay = times.delay;
    const auto pause = times.pause;
    // A lambda, so that a reply is built only in the modes that send it; one already built is
    // copied as it stands.
    const auto normal = [&] {
        return reply.built != nullptr
                   ? *reply.built
                   : BuildReply(reply.code, reply.description, reply.elements, codec);
    };
    AnswerPlan plan;
    switch (fault) {
        case FaultMode::Close:
            plan.closeAt = delay;
            break;
        case FaultMode::Silent:
            plan.closeAt = delay;
            plan.end = AnswerPlan::End::Hold;
            break;
        case FaultMode::Reset:
            plan.closeAt = delay;
            plan.end = AnswerPlan::End::Reset;
            break;
        case FaultMode::Garbage:
            plan.writes.emplace_back(delay, "this is not an XML reply\n");
            break;
        case FaultMode::Oversize:
            // Built anew even if a reply is at hand, since the 1000 added dots must sit inside the
            // description for the reply to stay well-formed.
            plan.writes.emplace_back(
                delay,
                BuildReply(reply.code, std::string(reply.description) + std::string(1000, '.'),
                           reply.elements, codec, std::string::npos));
            break;
        case FaultMode::Split: {
            const std::string whole = normal();
            // The last piece takes the remainder of the division: 100 bytes go out as 33, 33 and
            // 34, at delay, delay + pause and delay + 2 * pause.
            const std::size_t third = whole.size() / 3;
            plan.writes.emplace_back(delay, whole.substr(0, third));
            plan.writes.emplace_back(delay + pause, whole.substr(third, third));
            plan.writes.emplace_back(delay + 2 * pause, whole.substr(2 * third));
            break;
        }
        case FaultMode::Delay:
            plan.writes.emplace_back(delay + pause, normal());
            break;
        case FaultMode::None:
            plan.writes.emplace_back(delay, normal());
            break;
    }
    // Writes are added in time order, so the last one is the latest. Without writes, closeAt keeps
    // the value set in the switch.
    if (!plan.writes.empty()) {
        plan.closeAt = plan.writes.back().first;
    }
    return plan;
}

}  // namespace zdv::server
