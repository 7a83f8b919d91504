#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"
#include "net/clock.h"
#include "net/endpoint.h"
#include "net/unique_fd.h"
#include "net/wake_signal.h"

namespace zdv::server {

struct Accepted {
    UniqueFd fd;  // non-blocking, close-on-exec
    Endpoint peer;
};

// The listening socket. Any number of threads may block in Next at once: the kernel hands each
// connection to exactly one of them, as it arrives.
class Listener {
  public:
    using Say = std::function<void(const std::string&)>;

    // Binds and listens (port 0 picks a free one) on an IPv4 or IPv6 address; "::" takes both
    // families where the system allows. Why not, when that fails.
    Expected<Done, std::string> Listen(const std::string& address, std::uint16_t port);
    std::uint16_t Port() const { return m_port; }
    // "127.0.0.1:5500", "[::1]:5500".
    std::string Name() const { return EndpointName(m_bound); }
    const Endpoint& Bound() const { return m_bound; }
    // The next connection; none when accept failed or Shutdown woke it. Out of descriptors, it
    // says so (at most every five seconds) and pauses until some are free again or `stop`.
    std::optional<Accepted> Next(const WakeSignal& stop, const Say& say);
    // Wakes every thread blocked in Next.
    void Shutdown();

  private:
    bool SayDescriptorsNow();

    UniqueFd m_fd;
    std::uint16_t m_port = 0;
    Endpoint m_bound;
    std::atomic<bool> m_outOfDescriptors{false};
    std::atomic<Clock::rep> m_descriptorsSaid{0};
};

}  // namespace zdv::server
