#include "server/connection.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zdv::server {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace

Connection::Connection(UniqueFd fd, const Endpoint& peer, Clock::time_point arrival,
                       ByteBudget& budget, std::atomic<int>& open)
    : m_fd(std::move(fd)), m_peer(peer), m_arrival(arrival), m_budget(budget), m_open(open) {
    m_open.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection() {
    m_budget.Give(m_paid);
    m_open.fetch_sub(1, std::memory_order_relaxed);
}

std::string PeerName(const Endpoint& peer) {
    return EndpointName(peer);
}

std::string Connection::Peer() const {
    return PeerName(m_peer);
}

ReadEnd Connection::ReadAvailable(std::size_t maxRequestBytes, bool reset) {
    char chunk[kChunk];
    for (;;) {
        const ssize_t n = recv(m_fd.Get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadEnd::Pending;
        }
        if (n <= 0) {
            return m_request.empty() && !m_readAny ? ReadEnd::Probe : ReadEnd::Closed;
        }
        m_readAny = true;
        if (reset) {
            return ReadEnd::Reset;
        }
        const std::string_view got(chunk, static_cast<std::size_t>(n));
        const std::size_t zero = got.find('\0');
        ReadEnd end = ReadEnd::Pending;
        if (!Append(got.substr(0, zero), maxRequestBytes, end)) {
            return end;
        }
        if (zero != std::string_view::npos) {
            return ReadEnd::Complete;
        }
        // A short read took all there was: asking again would only say so.
        if (static_cast<std::size_t>(n) < sizeof chunk) {
            return ReadEnd::Pending;
        }
    }
}

bool Connection::Append(std::string_view bytes, std::size_t maxRequestBytes, ReadEnd& end) {
    const std::size_t wanted = m_request.size() + bytes.size();
    if (wanted > maxRequestBytes) {
        end = ReadEnd::TooLarge;
        return false;
    }
    if (wanted > m_paid) {
        // Grow by doubling, never past the request bound, and pay for the whole buffer.
        const std::size_t grown = std::min(std::max(wanted, 2 * m_paid), maxRequestBytes);
        if (!m_budget.TryTake(grown - m_paid)) {
            end = ReadEnd::OverBudget;
            return false;
        }
        m_request.reserve(grown);
        m_paid = grown;
    }
    m_request.append(bytes);
    return true;
}

void Connection::DropRequest() {
    std::string().swap(m_request);
    m_budget.Give(m_paid);
    m_paid = 0;
}

}  // namespace zdv::server
