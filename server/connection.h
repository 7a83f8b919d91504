#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/clock.h"
#include "net/endpoint.h"
#include "net/unique_fd.h"
#include "server/byte_budget.h"

namespace zdv::server {

// How reading a request ended.
// Probe: closed before a single byte came, as a port check does; no request at all.
enum class ReadEnd { Complete, Pending, TooLarge, OverBudget, TimedOut, Closed, Probe, Reset };

// "address:port" of a peer.
std::string PeerName(const Endpoint& peer);

// One client's connection: its descriptor, where and when it came from, and the request bytes
// read so far (before the zero byte), whose buffer is paid for from the shared budget. Counted
// among the open connections for as long as it lives.
class Connection {
  public:
    Connection(UniqueFd fd, const Endpoint& peer, Clock::time_point arrival, ByteBudget& budget,
               std::atomic<int>& open);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return m_fd.Get(); }
    // "address:port", put together when asked: a quiet server never needs it.
    std::string Peer() const;
    HostAddress PeerHost() const { return HostOf(m_peer); }
    Clock::time_point Arrival() const { return m_arrival; }
    const std::string& Request() const { return m_request; }

    // Reads what has arrived, without waiting: Pending when more is to come. `reset` answers
    // the first bytes with a connection reset instead.
    ReadEnd ReadAvailable(std::size_t maxRequestBytes, bool reset);
    // The request has been read: its buffer goes back to the budget.
    void DropRequest();

  private:
    bool Append(std::string_view bytes, std::size_t maxRequestBytes, ReadEnd& end);

    UniqueFd m_fd;
    Endpoint m_peer;
    Clock::time_point m_arrival;
    ByteBudget& m_budget;
    std::atomic<int>& m_open;
    std::string m_request;
    std::size_t m_paid = 0;
    bool m_readAny = false;  // a byte has come, if only a zero byte
};

}  // namespace zdv::server
