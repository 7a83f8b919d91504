#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/expected.h"
#include "compose/text8.h"
#include "net/clock.h"
#include "net/endpoint.h"
#include "net/unique_fd.h"
#include "tls/tls.h"

namespace zdv::server {

struct UpstreamOptions {
    std::string name;                 // "HOST:PORT" as given, for the messages that name it
    std::string host;                 // its HOST, without brackets
    std::vector<Endpoint> endpoints;  // resolved once before the run, tried in order
    int timeoutMs = 5000;             // each phase of the exchange with it
    bool checkedOnly = false;         // --forward-checked: only requests that passed the check
    int maxInFlight = 256;            // forwards under way at once; more get code 6 at once
    std::shared_ptr<const tls::ClientContext> tls;  // --forward-tls
};

// "HOST:PORT" to an upstream: the host an IPv4 or IPv6 address (IPv6 in brackets) or a name,
// resolved now into every address it has; why not, when it cannot be.
Expected<UpstreamOptions, std::string> ParseUpstream(const std::string& hostPort);

// Why forwarding to `upstream` would send this server its own requests: one of its endpoints is
// the address and port the server listens on (or, listening on every address, any local address
// on its port). Nothing when it would not.
std::optional<std::string> ForwardsToItself(const UpstreamOptions& upstream,
                                            const Endpoint& listening);

// What the upstream server replied to one forwarded request.
struct UpstreamReply {
    std::string bytes;                // as received (one receive, as a client)
    std::optional<std::string> code;  // read from them, when they hold a report
    std::optional<std::string> description;
};

// Its reply, or why there is none ("cannot connect", "no answer in time", ...), and how long the
// exchange took.
struct UpstreamAnswer {
    Expected<UpstreamReply, std::string> said;
    double ms = 0;
    std::string tlsVersion;  // the leg to the upstream spoke TLS: its version
};

// The real server behind the stand-in. Every exchange with it runs on one thread of its own, on
// non-blocking sockets: a slow or silent upstream costs a descriptor per request under way, never
// a thread that other senders wait for.
class Upstream {
  public:
    // Called once per forwarded request with what the upstream said.
    using Answered = std::function<void(UpstreamAnswer)>;

    Upstream(UpstreamOptions options, const Text8Codec& codec);
    ~Upstream();
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    const UpstreamOptions& Options() const { return m_options; }
    // Passes `request` (without its zero byte) on as the tool's own client sends it. `answered`
    // runs on the upstream's thread; at once on the caller's when too many are under way or the
    // upstream has stopped.
    void Forward(std::string_view request, Answered answered);
    // Ends every exchange under way (each answered as stopped) and the thread.
    void Stop();

  private:
    enum class Phase { Connect, Handshake, Send, Receive };
    struct Exchange {
        UniqueFd fd;
        std::unique_ptr<tls::Session> tls;  // --forward-tls; ended before the socket closes
        std::string bytes;                  // the request and its zero byte
        std::size_t sent = 0;
        std::size_t endpoint = 0;  // the one being tried
        Phase phase = Phase::Connect;
        Clock::time_point started;
        Clock::time_point deadline;  // of the phase under way
        Answered answered;
    };

    void Run();
    void TakeInbox();
    void Begin(std::uint64_t id, Exchange& x);
    // Starts a connect to the next endpoint that takes one; false when none is left.
    bool ConnectNext(std::uint64_t id, Exchange& x);
    void OnReady(std::uint64_t id, std::uint32_t events);
    void OnConnected(std::uint64_t id, Exchange& x);
    void Shake(std::uint64_t id, Exchange& x);
    void SendMore(std::uint64_t id, Exchange& x);
    // The phase goes on when the socket is ready for what TLS wants; else the exchange fails.
    void WaitFor(std::uint64_t id, const Exchange& x, tls::Step step);
    void Receive(std::uint64_t id, Exchange& x);
    void Watch(std::uint64_t id, const Exchange& x, std::uint32_t events, bool added) const;
    void Finish(std::uint64_t id, UpstreamAnswer answer);
    void Fail(std::uint64_t id, std::string why);
    void Expire(Clock::time_point now);
    int WaitMs() const;

    const UpstreamOptions m_options;
    const Text8Codec& m_codec;
    UniqueFd m_epoll;
    UniqueFd m_wake;  // an eventfd: new requests and the stop
    std::mutex m_mutex;
    std::vector<Exchange> m_inbox;
    int m_inFlight = 0;  // under the mutex: in the inbox or under way
    bool m_stopped = false;
    // Owned by the upstream's thread alone.
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, Exchange> m_exchanges;
    std::thread m_thread;
};

}  // namespace zdv::server
