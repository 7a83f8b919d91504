#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "compose/text8.h"
#include "net/unique_fd.h"
#include "net/wake_signal.h"
#include "server/request_check.h"

namespace zdv::server {

// How the server misbehaves, one mode per run, to exercise a client's failure paths.
enum class FaultMode {
    None,      // answer every request
    Close,     // read the request, then close without a reply
    Silent,    // read the request, then hold the connection open without a word
    Oversize,  // a well-formed reply of more than 512 bytes
    Split,     // the reply in several writes with a pause between them
    Garbage,   // a reply that is not XML
    Delay,     // the normal reply after a pause
    Reset,     // reset the connection (RST) as soon as the request starts to arrive
};

std::optional<FaultMode> ParseFaultMode(const std::string& name);
const char* FaultModeName(FaultMode mode);

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 5500;  // 0 picks a free port
    std::size_t maxRequestBytes = 1 << 20;
    int readTimeoutMs = 5000;
    int maxConnections = 64;
    std::optional<Credentials> credentials;
    FaultMode fault = FaultMode::None;
    int faultMs = 200;    // the pause of Delay and Split
    int rejectEvery = 0;  // answer every Nth accepted notification with a rejection
    bool quiet = false;   // no log lines
};

// The stand-in notification server: a pool of connection handlers on one listening socket.
class NotificationServer {
  public:
    NotificationServer(ServerOptions options, const Text8Codec& codec, std::ostream& log);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Binds and listens; an error text when that fails.
    std::optional<std::string> Listen();
    std::uint16_t Port() const { return m_port; }
    // Starts the handlers; returns at once.
    void Start();
    // Ends every handler (held connections included) and joins them.
    void Stop();

    // Counts for tests and the summary on exit.
    std::uint64_t Requests() const { return m_requests.load(); }

  private:
    void Handle();
    void Serve(int fd, const std::string& peer);
    void Answer(int fd, int code, const std::string& description);
    void Log(const std::string& peer, int code, const std::optional<Notification>& n);

    ServerOptions m_options;
    const Text8Codec& m_codec;
    std::ostream& m_log;
    std::mutex m_logMutex;
    UniqueFd m_listen;
    std::uint16_t m_port = 0;
    WakeSignal m_stop;
    std::vector<std::thread> m_handlers;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_requests{0};
    std::atomic<std::uint64_t> m_accepted{0};
};

}  // namespace zdv::server
