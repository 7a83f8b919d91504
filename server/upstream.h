#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "compose/text8.h"

namespace zdv {
class Interruptible;
class Watchdog;
}  // namespace zdv

namespace zdv::server {

struct UpstreamOptions {
    std::string address;  // dotted-decimal IPv4, resolved once before the run
    int port = 0;
    int timeoutMs = 5000;      // each phase of the exchange with it
    bool checkedOnly = false;  // --forward-checked: only requests that passed the check
};

// "HOST:PORT" to an upstream: the host a dotted-decimal IPv4 address or a name, resolved now
// (its first IPv4 address); why not, when it cannot be.
Expected<UpstreamOptions, std::string> ParseUpstream(const std::string& hostPort);

// What the upstream server said of one forwarded request.
struct UpstreamAnswer {
    std::string reply;                // its bytes as received (one receive, as a client)
    std::optional<std::string> code;  // read from them, when they hold a report
    std::optional<std::string> description;
    double ms = 0;
    std::string error;  // why there is no reply; empty when there is one

    bool Replied() const { return error.empty(); }
};

// The real server behind the stand-in: each request passed on as its bytes and its zero byte,
// as the tool's own client sends it, on the thread that handles the request. Safe from any
// thread; Stop ends every exchange under way and refuses the rest.
class Upstream {
  public:
    Upstream(UpstreamOptions options, const Text8Codec& codec);
    ~Upstream();
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    const UpstreamOptions& Options() const { return m_options; }
    UpstreamAnswer Forward(std::string_view request);
    void Stop();

  private:
    const UpstreamOptions m_options;
    const Text8Codec& m_codec;
    std::unique_ptr<Watchdog> m_watchdog;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::set<Interruptible*> m_active;
};

}  // namespace zdv::server
