#include "server/notification_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "net/send_all.h"
#include "net/wait.h"

namespace zdv::server {
namespace {

constexpr std::array<std::pair<FaultMode, const char*>, 8> kFaultNames = {{
    {FaultMode::None, "none"},
    {FaultMode::Close, "close"},
    {FaultMode::Silent, "silent"},
    {FaultMode::Oversize, "oversize"},
    {FaultMode::Split, "split"},
    {FaultMode::Garbage, "garbage"},
    {FaultMode::Delay, "delay"},
    {FaultMode::Reset, "reset"},
}};

std::string PeerName(const sockaddr_in& sa) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char full[40];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms));
    return full;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out + '"';
}

enum class ReadEnd { Complete, TooLarge, TimedOut, Closed, Stopped };

}  // namespace

std::optional<FaultMode> ParseFaultMode(const std::string& name) {
    for (const auto& [mode, text] : kFaultNames) {
        if (name == text) {
            return mode;
        }
    }
    return std::nullopt;
}

const char* FaultModeName(FaultMode mode) {
    for (const auto& [m, text] : kFaultNames) {
        if (m == mode) {
            return text;
        }
    }
    return "?";
}

NotificationServer::NotificationServer(ServerOptions options, const Text8Codec& codec,
                                       std::ostream& log)
    : m_options(std::move(options)), m_codec(codec), m_log(log) {}

NotificationServer::~NotificationServer() {
    Stop();
}

std::optional<std::string> NotificationServer::Listen() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_options.port);
    if (inet_pton(AF_INET, m_options.address.c_str(), &sa.sin_addr) != 1) {
        return "not an IPv4 address: " + m_options.address;
    }
    m_listen.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_listen.Valid()) {
        return std::string("socket: ") + std::strerror(errno);
    }
    const int on = 1;
    setsockopt(m_listen.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(m_listen.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return "cannot listen on " + m_options.address + ":" + std::to_string(m_options.port) +
               ": " + std::strerror(errno);
    }
    if (listen(m_listen.Get(), SOMAXCONN) != 0) {
        return std::string("listen: ") + std::strerror(errno);
    }
    socklen_t len = sizeof sa;
    getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    return std::nullopt;
}

void NotificationServer::Start() {
    for (int i = 0; i < m_options.maxConnections; ++i) {
        m_handlers.emplace_back([this] { Handle(); });
    }
}

void NotificationServer::Stop() {
    m_stopping.store(true);
    m_stop.Signal();  // ends every wait inside a connection
    if (m_listen.Valid()) {
        shutdown(m_listen.Get(), SHUT_RDWR);  // wakes every handler blocked in accept
    }
    for (std::thread& t : m_handlers) {
        t.join();
    }
    m_handlers.clear();
}

// Every handler blocks in accept on the one listening socket: the kernel hands each connection
// to exactly one of them. One connection per handler, so the pool size is the connection cap;
// further clients wait in the listen backlog.
void NotificationServer::Handle() {
    while (!m_stopping.load()) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const UniqueFd conn(accept4(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len,
                                    SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn.Valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                PauseFor(std::chrono::milliseconds(50), &m_stop);  // out of descriptors
            }
            continue;
        }
        if (!m_stopping.load()) {
            Serve(conn.Get(), PeerName(sa));
        }
    }
}

void NotificationServer::Serve(int fd, const std::string& peer) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.readTimeoutMs);
    std::string request;
    ReadEnd end = ReadEnd::Closed;
    char chunk[65536];
    for (;;) {
        const WaitStatus w = WaitForFd(fd, POLLIN, &m_stop, deadline);
        if (w != WaitStatus::Ready) {
            end = w == WaitStatus::TimedOut ? ReadEnd::TimedOut : ReadEnd::Stopped;
            break;
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            end = ReadEnd::Closed;
            break;
        }
        if (m_options.fault == FaultMode::Reset) {
            const linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return;  // closing with a zero linger sends RST
        }
        const std::string_view got(chunk, static_cast<std::size_t>(n));
        const std::size_t zero = got.find('\0');
        request.append(got.substr(0, zero));
        if (request.size() > m_options.maxRequestBytes) {
            end = ReadEnd::TooLarge;
            break;
        }
        if (zero != std::string_view::npos) {
            end = ReadEnd::Complete;
            break;
        }
    }
    if (end == ReadEnd::Stopped) {
        return;
    }
    m_requests.fetch_add(1);
    if (end != ReadEnd::Complete) {
        // A request without its zero byte: too large, too slow, or cut off by the client.
        const int code = end == ReadEnd::TooLarge   ? kTooLarge
                         : end == ReadEnd::TimedOut ? kIncomplete
                                                    : kMalformed;
        Log(peer, code, std::nullopt);
        Answer(fd, code, DescribeCode(code));
        return;
    }
    CheckResult checked = CheckRequest(request, m_options.credentials, m_codec);
    if (checked.code == kAccepted && m_options.rejectEvery > 0 &&
        (m_accepted.fetch_add(1) + 1) % static_cast<std::uint64_t>(m_options.rejectEvery) == 0) {
        checked.code = kRejectedByTestMode;
    }
    Log(peer, checked.code, checked.notification);
    Answer(fd, checked.code, DescribeCode(checked.code));
}

void NotificationServer::Answer(int fd, int code, const std::string& description) {
    const auto pause = std::chrono::milliseconds(m_options.faultMs);
    switch (m_options.fault) {
        case FaultMode::Close:
            return;
        case FaultMode::Silent:
            // Hold the connection until the client closes it or the server stops.
            while (WaitForFd(fd, POLLIN, &m_stop, std::nullopt) == WaitStatus::Ready) {
                char sink[4096];
                if (recv(fd, sink, sizeof sink, 0) <= 0) {
                    return;
                }
            }
            return;
        case FaultMode::Garbage:
            SendBytes(fd, "this is not an XML reply\n", &m_stop);
            return;
        case FaultMode::Oversize:
            SendBytes(fd, BuildReply(code, description + std::string(1000, '.'), m_codec), &m_stop);
            return;
        case FaultMode::Split: {
            const std::string reply = BuildReply(code, description, m_codec);
            const std::size_t third = reply.size() / 3;
            SendBytes(fd, std::string_view(reply).substr(0, third), &m_stop);
            if (!PauseFor(pause, &m_stop))
                return;
            SendBytes(fd, std::string_view(reply).substr(third, third), &m_stop);
            if (!PauseFor(pause, &m_stop))
                return;
            SendBytes(fd, std::string_view(reply).substr(2 * third), &m_stop);
            return;
        }
        case FaultMode::Delay:
            if (!PauseFor(pause, &m_stop))
                return;
            break;
        default:
            break;
    }
    SendBytes(fd, BuildReply(code, description, m_codec), &m_stop);
}

void NotificationServer::Log(const std::string& peer, int code,
                             const std::optional<Notification>& n) {
    if (m_options.quiet) {
        return;
    }
    std::string line = Timestamp() + " " + peer + " code=" + std::to_string(code);
    if (n) {
        line += " user=" + Quoted(n->userName) + " type=" + Quoted(n->alarmType) +
                " module=" + Quoted(n->moduleName);
        for (const auto& [name, value] : n->custom) {
            line += " " + Quoted(name) + "=" + Quoted(value);
        }
    } else {
        line += std::string(" (") + DescribeCode(code) + ")";
    }
    const std::lock_guard lock(m_logMutex);
    m_log << line << std::endl;
}

}  // namespace zdv::server
