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
    : m_options(std::move(options)),
      m_codec(codec),
      m_log(log),
      m_budget(m_options.maxHeldBytes),
      m_acceptedReply(BuildReply(kAccepted, DescribeCode(kAccepted), m_codec)) {}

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
    m_room = std::make_unique<WaitingRoom>(
        [this](Connection& c) {
            return c.ReadAvailable(m_options.maxRequestBytes, m_options.fault == FaultMode::Reset);
        },
        [this](std::unique_ptr<Connection> c, ReadEnd end) { ReadDone(std::move(c), end); });
    for (int i = 0; i < m_options.acceptors; ++i) {
        m_threads.emplace_back([this] { Accept(); });
    }
    for (int i = 0; i < m_options.checkers; ++i) {
        m_threads.emplace_back([this] { Check(); });
    }
}

void NotificationServer::Stop() {
    if (m_stopping.exchange(true)) {
        return;
    }
    m_stop.Signal();  // ends the acceptors' pauses and every wait for room to send
    if (m_listen.Valid()) {
        shutdown(m_listen.Get(), SHUT_RDWR);  // wakes every acceptor blocked in accept
    }
    m_queueCv.notify_all();
    for (std::thread& t : m_threads) {
        t.join();
    }
    m_threads.clear();
    if (m_room) {
        m_room->Stop();  // closes every connection still waiting
    }
    m_queue.clear();
}

// Each acceptor blocks in accept on the one listening socket: the kernel hands each connection
// to exactly one of them, at once, so its time limit runs from its arrival.
void NotificationServer::Accept() {
    while (!m_stopping.load()) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        UniqueFd fd(accept4(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: say so once, let the waiting ones finish, try again.
                if (!m_outOfDescriptors.exchange(true)) {
                    LogLine(Timestamp() + " out of file descriptors (" + std::strerror(errno) +
                            "); new connections wait in the listen queue");
                }
                PauseFor(std::chrono::milliseconds(20), &m_stop);
            }
            continue;
        }
        if (m_outOfDescriptors.exchange(false)) {
            LogLine(Timestamp() + " accepting connections again");
        }
        if (!m_stopping.load()) {
            Admit(std::move(fd), PeerName(sa));
        }
    }
}

void NotificationServer::Admit(UniqueFd fd, std::string peer) {
    const auto arrival = Clock::now();
    if (m_open.load(std::memory_order_relaxed) >= m_options.maxConnections) {
        // Over the cap: refused at once, never left queued behind the connections held.
        m_requests.fetch_add(1);
        const std::string reply = BuildReply(kBusy, "Server busy: too many connections", m_codec);
        LogLine(Timestamp() + " " + peer + " code=" + std::to_string(kBusy) +
                " (Server busy: too many connections)");
        SendBytes(fd.Get(), reply, &m_stop, arrival + std::chrono::seconds(1));
        return;
    }
    auto conn =
        std::make_unique<Connection>(std::move(fd), std::move(peer), arrival, m_budget, m_open);
    const bool reset = m_options.fault == FaultMode::Reset;
    ReadEnd end = conn->ReadAvailable(m_options.maxRequestBytes, reset);
    // A connection often comes a moment before its request: a short wait here is cheaper than
    // the waiting room's round trip, and bounded, so that clients that send nothing cost little.
    if (end == ReadEnd::Pending && conn->Request().empty()) {
        pollfd p{conn->Fd(), POLLIN, 0};
        if (poll(&p, 1, 1) > 0) {
            end = conn->ReadAvailable(m_options.maxRequestBytes, reset);
        }
    }
    if (end == ReadEnd::Pending) {
        m_room->AwaitRequest(std::move(conn),
                             arrival + std::chrono::milliseconds(m_options.readTimeoutMs));
        return;
    }
    Respond(std::move(conn), end);
}

// On the waiting room's thread: a whole request goes to the checkers; the rest is answered here.
void NotificationServer::ReadDone(std::unique_ptr<Connection> conn, ReadEnd end) {
    if (end != ReadEnd::Complete) {
        Respond(std::move(conn), end);
        return;
    }
    {
        const std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(conn));
    }
    m_queueCv.notify_one();
}

void NotificationServer::Check() {
    for (;;) {
        std::unique_ptr<Connection> conn;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueCv.wait(lock, [this] { return m_stopping.load() || !m_queue.empty(); });
            if (m_stopping.load()) {
                return;
            }
            conn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Respond(std::move(conn), ReadEnd::Complete);
    }
}

void NotificationServer::Respond(std::unique_ptr<Connection> conn, ReadEnd end) {
    if (end == ReadEnd::Reset) {
        const linger hard{1, 0};
        setsockopt(conn->Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;  // closing with a zero linger sends RST
    }
    m_requests.fetch_add(1);
    if (end != ReadEnd::Complete) {
        // A request without its zero byte: too large, too slow, cut off, or over the budget.
        const int code = end == ReadEnd::TooLarge     ? kTooLarge
                         : end == ReadEnd::TimedOut   ? kIncomplete
                         : end == ReadEnd::OverBudget ? kBusy
                                                      : kMalformed;
        const std::string description = end == ReadEnd::OverBudget
                                            ? "Server busy: request memory budget exhausted"
                                            : DescribeCode(code);
        conn->DropRequest();
        CheckResult unread;
        unread.code = code;
        unread.description = description;
        Log(conn->Peer(), unread);
        Answer(std::move(conn), code, description);
        return;
    }
    CheckResult checked =
        CheckRequest(conn->Request(), m_options.credentials, m_codec, m_options.strictness);
    conn->DropRequest();
    if (checked.code == kAccepted && m_options.rejectEvery > 0 &&
        (m_accepted.fetch_add(1) + 1) % static_cast<std::uint64_t>(m_options.rejectEvery) == 0) {
        checked.code = kRejectedByTestMode;
        checked.description = DescribeCode(kRejectedByTestMode);
    }
    Log(conn->Peer(), checked);
    Answer(std::move(conn), checked.code, checked.description);
}

void NotificationServer::Answer(std::unique_ptr<Connection> conn, int code,
                                const std::string& description) {
    const auto pause = std::chrono::milliseconds(m_options.faultMs);
    // A reply is small; should the peer not take it, give up after a second rather than wait.
    const auto send = [this](const Connection& c, std::string_view bytes) {
        return SendBytes(c.Fd(), bytes, &m_stop, Clock::now() + std::chrono::seconds(1));
    };
    switch (m_options.fault) {
        case FaultMode::Close:
            return;
        case FaultMode::Silent:
            m_room->HoldUntilClosed(std::move(conn));
            return;
        case FaultMode::Garbage:
            send(*conn, "this is not an XML reply\n");
            return;
        case FaultMode::Oversize:
            send(*conn, BuildReply(code, description + std::string(1000, '.'), m_codec));
            return;
        case FaultMode::Split: {
            auto reply =
                std::make_shared<const std::string>(BuildReply(code, description, m_codec));
            const std::size_t third = reply->size() / 3;
            send(*conn, std::string_view(*reply).substr(0, third));
            auto part = std::make_shared<int>(1);
            m_room->Schedule(std::move(conn), Clock::now() + pause,
                             [send, reply, third, part,
                              pause](Connection& c) -> std::optional<Clock::time_point> {
                                 if ((*part)++ == 1) {
                                     send(c, std::string_view(*reply).substr(third, third));
                                     return Clock::now() + pause;
                                 }
                                 send(c, std::string_view(*reply).substr(2 * third));
                                 return std::nullopt;
                             });
            return;
        }
        case FaultMode::Delay: {
            std::string reply = BuildReply(code, description, m_codec);
            m_room->Schedule(std::move(conn), Clock::now() + pause,
                             [send, reply = std::move(reply)](
                                 Connection& c) -> std::optional<Clock::time_point> {
                                 send(c, reply);
                                 return std::nullopt;
                             });
            return;
        }
        default:
            break;
    }
    send(*conn, code == kAccepted && description == DescribeCode(kAccepted)
                    ? m_acceptedReply
                    : BuildReply(code, description, m_codec));
}

void NotificationServer::Log(const std::string& peer, const CheckResult& checked) {
    if (m_options.quiet) {
        return;
    }
    std::string line = Timestamp() + " " + peer + " code=" + std::to_string(checked.code);
    const bool answered = checked.code == kAccepted || checked.code == kRejectedByTestMode;
    if (answered && checked.notification) {
        const Notification& n = *checked.notification;
        line += " user=" + Quoted(n.userName) + " type=" + Quoted(n.alarmType) +
                " module=" + Quoted(n.moduleName);
        for (const auto& [name, value] : n.custom) {
            line += " " + Quoted(name) + "=" + Quoted(value);
        }
    } else {
        line += " (" + checked.description + ")";
    }
    for (const std::string& fault : checked.letThrough) {
        line += " lenient: " + Quoted(fault);
    }
    LogLine(line);
}

void NotificationServer::LogLine(const std::string& line) {
    if (m_options.quiet) {
        return;
    }
    const std::lock_guard lock(m_logMutex);
    m_log << line << std::endl;
}

}  // namespace zdv::server
