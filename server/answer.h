#pragma once

#include <memory>

#include "net/wake_signal.h"
#include "server/connection.h"
#include "server/fault_plan.h"
#include "server/waiting_room.h"

namespace zdv::server {

// Carries out a plan: at once when nothing waits (the usual answer: one write, then close); else
// in the waiting room. A peer that does not take a write within a second is given up on.
void CarryOut(std::unique_ptr<Connection> conn, AnswerPlan plan, WaitingRoom& room,
              const WakeSignal& stop);

// Ends the connection with a reset (RST) when it closes.
void ResetConnection(Connection& conn);

}  // namespace zdv::server
