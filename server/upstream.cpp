#include "server/upstream.h"

#include <arpa/inet.h>

#include "exchange/exchange.h"
#include "exchange/interrupt.h"
#include "net/endpoint.h"

namespace zdv::server {
namespace {

// The first IPv4 address of `host`, as dotted-decimal text: the upstream leg is the client's
// IPv4 cycle.
Expected<std::string, std::string> Resolve(const std::string& host) {
    const auto endpoints = ResolveDestination(host, 0);
    if (!endpoints) {
        return Unexpected{endpoints.error()};
    }
    for (const Endpoint& e : *endpoints) {
        if (e.Family() == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&e.addr)->sin_addr, text,
                      sizeof text);
            return std::string(text);
        }
    }
    return Unexpected{host + " has no IPv4 address"};
}

// The reply's bytes, kept as they came, and what could be read from them.
class Heard final : public ExchangeEvents {
  public:
    void Replied(std::string_view bytes, const std::optional<ReplyReport>& report) override {
        reply = std::string(bytes);
        if (report) {
            code = report->code;
            description = report->description;
        }
    }
    std::string reply;
    std::optional<std::string> code, description;
};

const char* Failure(ExchangeOutcome outcome) {
    switch (outcome) {
        case ExchangeOutcome::ConnectFailed:
            return "cannot connect";
        case ExchangeOutcome::SendFailed:
            return "the send failed";
        case ExchangeOutcome::ReceiveFailed:
            return "closed without a reply";
        case ExchangeOutcome::TimedOut:
            return "no answer in time";
        case ExchangeOutcome::Cancelled:
            return "the server is stopping";
        default:
            return "the exchange failed";
    }
}

}  // namespace

Expected<UpstreamOptions, std::string> ParseUpstream(const std::string& hostPort) {
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return Unexpected{"--forward takes HOST:PORT, not " + hostPort};
    }
    const std::string portText = hostPort.substr(colon + 1);
    int port = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (portText.empty() || port < 1 || port > 65535) {
        return Unexpected{"--forward takes HOST:PORT with a port of 1 to 65535, not " + hostPort};
    }
    const auto address = Resolve(hostPort.substr(0, colon));
    if (!address) {
        return Unexpected{"--forward: " + address.error()};
    }
    UpstreamOptions options;
    options.address = *address;
    options.port = port;
    return options;
}

Upstream::Upstream(UpstreamOptions options, const Text8Codec& codec)
    : m_options(std::move(options)),
      m_codec(codec),
      m_watchdog(std::make_unique<Watchdog>(std::chrono::milliseconds(m_options.timeoutMs))) {}

Upstream::~Upstream() {
    Stop();
}

UpstreamAnswer Upstream::Forward(std::string_view request) {
    UpstreamAnswer answer;
    Interruptible interrupt(*m_watchdog);
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped) {
            answer.error = Failure(ExchangeOutcome::Cancelled);
            return answer;
        }
        m_active.insert(&interrupt);
    }
    std::string bytes(request);
    bytes += '\0';
    ReplyReader reader(m_codec);
    Heard heard;
    const auto started = Clock::now();
    const ExchangeResult result = ExchangeWithServer(
        {m_options.address, m_options.port}, bytes,
        {.interrupt = &interrupt, .timeout = std::chrono::milliseconds(m_options.timeoutMs)},
        reader, heard);
    answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    {
        const std::lock_guard lock(m_mutex);
        m_active.erase(&interrupt);
    }
    if (result.outcome != ExchangeOutcome::Reported &&
        result.outcome != ExchangeOutcome::ReplyWithoutReport) {
        answer.error = Failure(result.outcome);
        return answer;
    }
    answer.reply = std::move(heard.reply);
    answer.code = std::move(heard.code);
    answer.description = std::move(heard.description);
    return answer;
}

void Upstream::Stop() {
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (Interruptible* active : m_active) {
        active->Cancel();
    }
}

}  // namespace zdv::server
