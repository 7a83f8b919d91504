#include "server/listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/address.h"
#include "net/wait.h"
#include "server/utc_time.h"

namespace zdv::server {

Expected<Done, std::string> Listener::Listen(const std::string& address, std::uint16_t port) {
    const auto failed = [](std::string why) { return Unexpected{std::move(why)}; };
    const auto addr = ParseIpv4(address);
    if (!addr) {
        return failed(addr.error());
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = *addr;
    m_fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_fd.Valid()) {
        return failed(std::string("socket: ") + std::strerror(errno));
    }
    const int on = 1;
    setsockopt(m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return failed("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                      std::strerror(errno));
    }
    if (listen(m_fd.Get(), SOMAXCONN) != 0) {
        return failed(std::string("listen: ") + std::strerror(errno));
    }
    socklen_t len = sizeof sa;
    getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    return Done{};
}

std::optional<Accepted> Listener::Next(const WakeSignal& stop, const Say& say) {
    Accepted next;
    socklen_t len = sizeof next.peer;
    next.fd.Reset(accept4(m_fd.Get(), reinterpret_cast<sockaddr*>(&next.peer), &len,
                          SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (next.fd.Valid()) {
        m_outOfDescriptors.store(false);
        return next;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Let the waiting ones finish; new connections wait in the listen queue meanwhile.
        if (!m_outOfDescriptors.exchange(true) && SayDescriptorsNow()) {
            say(UtcNow() + " out of file descriptors (" + std::strerror(errno) +
                "); new connections wait in the listen queue");
        }
        PauseFor(std::chrono::milliseconds(20), &stop);
    }
    return std::nullopt;
}

void Listener::Shutdown() {
    if (m_fd.Valid()) {
        shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

// It comes and goes with every connection that closes while clients wait: one line in five
// seconds is enough.
bool Listener::SayDescriptorsNow() {
    const auto now = Clock::now().time_since_epoch().count();
    auto last = m_descriptorsSaid.load();
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(5)).count();
    return (last == 0 || now - last >= every) &&
           m_descriptorsSaid.compare_exchange_strong(last, now);
}

}  // namespace zdv::server
