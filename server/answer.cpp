/*
 * Sends the writes of an answer plan in order, then closes, resets or holds the connection. A plan
 * with nothing to wait for is finished within the call; a timed one becomes a step that the
 * waiting room runs, each run returning when the next is due.
 */
#include "server/answer.h"

#include <sys/socket.h>

#include <chrono>

namespace zdv::server {

void ResetConnection(Connection& conn) {
    conn.MarkReset();
    // Lingering switched on with a zero timeout makes the later close drop unsent data and send
    // RST.
    const linger hard{1, 0};
    setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void CarryOut(std::unique_ptr<Connection> conn, AnswerPlan plan, WaitingRoom& room,
              const WakeSignal& stop) {
    // A reply is small; should the peer not take it, give up after a second rather than wait:
    // the connection is closed all the same.
    const auto send = [&stop](Connection& c, std::string_view bytes) {
        (void)c.Send(bytes, &stop, Clock::now() + std::chrono::seconds(1));
    };
    if (plan.AtOnce()) {
        for (const auto& write : plan.writes) {
            send(*conn, write.second);
        }
        if (plan.end == AnswerPlan::End::Reset) {
            ResetConnection(*conn);
        }
        return;
    }
    const auto start = Clock::now();
    // The step can run several times after this call has returned, so the plan and the position in
    // it are kept on the heap.
    auto shared = std::make_shared<AnswerPlan>(std::move(plan));
    auto next = std::make_shared<std::size_t>(0);
    const auto firstAt = shared->writes.empty() ? shared->closeAt : shared->writes.front().first;
    room.Schedule(
        std::move(conn), start + firstAt,
        [send, shared, next, start](Connection& c) -> WaitingRoom::StepResult {
            const auto now = Clock::now();
            // Sends all that is due: with writes at 0, 100 and 250 ms, a run at 120 ms sends the
            // first two and asks to be run again at 250.
            while (*next < shared->writes.size() && start + shared->writes[*next].first <= now) {
                send(c, shared->writes[*next].second);
                ++*next;
            }
            if (*next < shared->writes.size()) {
                return {start + shared->writes[*next].first, false};
            }
            if (shared->end == AnswerPlan::End::Reset) {
                ResetConnection(c);
            }
            return {std::nullopt, shared->end == AnswerPlan::End::Hold};
        });
}

}  // namespace zdv::server
