#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <variant>

#include "net/clock.h"
#include "server/byte_budget.h"
#include "server/connection.h"
#include "server/listener.h"
#include "server/request_check.h"
#include "server/waiting_room.h"
#include "tls/tls.h"

namespace zdv::server {

struct AdmissionLimits {
    int maxConnections = 4096;  // held at once
    std::size_t maxRequestBytes = 0;
    int readTimeoutMs = 5000;  // for the whole request, from its arrival
    bool resetOnRead = false;  // the reset fault: the first bytes are answered with a reset
    const tls::ServerContext* tls = nullptr;  // set: every connection speaks TLS
};

// Over the cap: to be refused at once.
struct Refused {
    Accepted accepted;
    Clock::time_point arrival;
};
// Read as far as it has arrived, and ended: to be answered now.
struct ReadNow {
    std::unique_ptr<Connection> conn;
    ReadEnd end = ReadEnd::Complete;
};
// Handed to the waiting room for the rest of its request.
struct Waiting {};
using Admitted = std::variant<Refused, ReadNow, Waiting>;

// The door: a connection is counted, given its buffer from the budget and read as far as it has
// arrived. A request not yet whole waits in the waiting room from now, so an acceptor never
// waits for a client and connections that send nothing cost the others nothing.
class Admission {
  public:
    Admission(AdmissionLimits limits, ByteBudget& budget, std::atomic<int>& open);

    Admitted Admit(Accepted accepted, WaitingRoom& room);
    // Reads what has arrived since, for the waiting room.
    ReadEnd ReadMore(Connection& conn) const;
    // What can be said of a request that never came whole.
    CheckResult Unread(const Connection& conn, ReadEnd end) const;

  private:
    AdmissionLimits m_limits;
    ByteBudget& m_budget;
    std::atomic<int>& m_open;
};

}  // namespace zdv::server
