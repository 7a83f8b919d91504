#include "server/notification_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <latch>

#include "net/address.h"
#include "net/send_all.h"
#include "net/wait.h"
#include "server/utc_time.h"

namespace zdv::server {
namespace {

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

NotificationServer::NotificationServer(ServerOptions options, const Text8Codec& codec,
                                       std::ostream& log)
    : m_options(std::move(options)),
      m_codec(codec),
      m_log(log),
      m_budget(m_options.maxHeldBytes),
      m_acceptedReply(BuildReply(kAccepted, DescribeCode(kAccepted), m_codec)) {
    if (!m_options.recordPath.empty()) {
        m_record = std::make_unique<RequestRecord>(m_options.recordPath, m_codec, std::cerr);
    }
}

bool NotificationServer::RecordOpen() const {
    return !m_record || m_record->Open();
}

NotificationServer::~NotificationServer() {
    Stop();
}

Expected<Done, std::string> NotificationServer::Listen() {
    const auto failed = [](std::string why) { return Unexpected{std::move(why)}; };
    const auto addr = ParseIpv4(m_options.address);
    if (!addr) {
        return failed(addr.error());
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_options.port);
    sa.sin_addr = *addr;
    m_listen.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_listen.Valid()) {
        return failed(std::string("socket: ") + std::strerror(errno));
    }
    const int on = 1;
    setsockopt(m_listen.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(m_listen.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return failed("cannot listen on " + m_options.address + ":" +
                      std::to_string(m_options.port) + ": " + std::strerror(errno));
    }
    if (listen(m_listen.Get(), SOMAXCONN) != 0) {
        return failed(std::string("listen: ") + std::strerror(errno));
    }
    socklen_t len = sizeof sa;
    getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    return Done{};
}

void NotificationServer::Start() {
    m_room = std::make_unique<WaitingRoom>(
        [this](Connection& c) {
            return c.ReadAvailable(m_options.maxRequestBytes, m_options.fault == FaultMode::Reset);
        },
        [this](std::unique_ptr<Connection> c, ReadEnd end) { ReadDone(std::move(c), end); });
    // Returns once every thread runs: the server is ready when it says it listens.
    std::latch running(m_options.acceptors + m_options.checkers);
    for (int i = 0; i < m_options.acceptors; ++i) {
        m_threads.emplace_back([this, &running] {
            running.count_down();
            Accept();
        });
    }
    for (int i = 0; i < m_options.checkers; ++i) {
        m_threads.emplace_back([this, &running] {
            running.count_down();
            Check();
        });
    }
    running.wait();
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
    CheckMemo memo = NewMemo();
    while (!m_stopping.load()) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        UniqueFd fd(accept4(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: say so once, let the waiting ones finish, try again.
                if (!m_outOfDescriptors.exchange(true) && LogDescriptorsNow()) {
                    LogLine(UtcNow() + " out of file descriptors (" + std::strerror(errno) +
                            "); new connections wait in the listen queue");
                }
                PauseFor(std::chrono::milliseconds(20), &m_stop);
            }
            continue;
        }
        m_outOfDescriptors.store(false);
        if (!m_stopping.load()) {
            Admit(std::move(fd), sa, memo);
        }
    }
}

// At most one line about running out of descriptors every five seconds: it comes and goes with
// every connection that closes while clients wait.
bool NotificationServer::LogDescriptorsNow() {
    const auto now = Clock::now().time_since_epoch().count();
    auto last = m_descriptorsLogged.load();
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(5)).count();
    return (last == 0 || now - last >= every) &&
           m_descriptorsLogged.compare_exchange_strong(last, now);
}

void NotificationServer::Admit(UniqueFd fd, const sockaddr_in& peer, CheckMemo& memo) {
    const auto arrival = Clock::now();
    if (m_open.load(std::memory_order_relaxed) >= m_options.maxConnections) {
        Refuse(std::move(fd), peer, arrival);
        return;
    }
    auto conn = std::make_unique<Connection>(std::move(fd), peer, arrival, m_budget, m_open);
    const ReadEnd end =
        conn->ReadAvailable(m_options.maxRequestBytes, m_options.fault == FaultMode::Reset);
    // A request not yet whole waits in the waiting room from now: an acceptor never waits for
    // a client, so connections that send nothing cost the others nothing.
    if (end == ReadEnd::Pending) {
        m_room->AwaitRequest(std::move(conn),
                             arrival + std::chrono::milliseconds(m_options.readTimeoutMs));
        return;
    }
    Respond(std::move(conn), end, memo);
}

// Over the cap: refused at once, never left queued behind the connections held; counted and
// recorded as a request answered with kBusy.
void NotificationServer::Refuse(UniqueFd fd, const sockaddr_in& peer, Clock::time_point arrival) {
    m_requests.fetch_add(1);
    CheckResult refused;
    refused.code = kBusy;
    refused.description = std::string(DescribeCode(kBusy)) + ": too many connections";
    const std::string reply = BuildReply(kBusy, refused.description, m_codec);
    const std::string name = PeerName(peer);
    LogLine(UtcNow() + " " + name + " code=" + std::to_string(kBusy) + " (" + refused.description +
            ")");
    SendBytes(fd.Get(), reply, &m_stop, arrival + std::chrono::seconds(1));
    const auto handling = Clock::now() - arrival;
    m_summary.Add(kBusy, nullptr, handling);
    if (m_record) {
        m_record->Write(
            {name, 0, std::chrono::duration<double, std::milli>(handling).count(), &refused, {}});
    }
}

// On the waiting room's thread: a whole request goes to the checkers; the rest is answered here.
void NotificationServer::ReadDone(std::unique_ptr<Connection> conn, ReadEnd end) {
    if (end != ReadEnd::Complete) {
        RespondUnread(std::move(conn), end);
        return;
    }
    {
        const std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(conn));
    }
    m_queueCv.notify_one();
}

void NotificationServer::Check() {
    CheckMemo memo = NewMemo();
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
        Respond(std::move(conn), ReadEnd::Complete, memo);
    }
}

void NotificationServer::Respond(std::unique_ptr<Connection> conn, ReadEnd end, CheckMemo& memo) {
    if (end != ReadEnd::Complete) {
        RespondUnread(std::move(conn), end);
        return;
    }
    CheckResult checked = memo.Check(conn->Request());
    Reply(std::move(conn), std::move(checked));
}

void NotificationServer::RespondUnread(std::unique_ptr<Connection> conn, ReadEnd end) {
    if (end == ReadEnd::Reset) {
        ResetConnection(*conn);
        return;
    }
    Reply(std::move(conn), Unread(end));
}

void NotificationServer::Reply(std::unique_ptr<Connection> conn, CheckResult checked) {
    const std::uint64_t nth = m_requests.fetch_add(1) + 1;
    const std::uint64_t bytes = conn->Request().size();
    conn->DropRequest();
    if (checked.code == kAccepted && m_options.rejectEvery > 0 &&
        (m_accepted.fetch_add(1) + 1) % static_cast<std::uint64_t>(m_options.rejectEvery) == 0) {
        checked.code = kRejectedByTestMode;
        checked.description = DescribeCode(kRejectedByTestMode);
    }
    FaultMode fault = m_options.fault == FaultMode::Reset ? FaultMode::None : m_options.fault;
    int delayMs = 0;
    const bool passed = checked.code == kAccepted || checked.code == kRejectedByTestMode;
    bool scripted = false;
    if (const std::optional<ScriptAction> action = Scripted(nth, checked.notification)) {
        scripted = action->reply.has_value();
        if (action->reply) {
            checked.code = action->reply->first;
            checked.description = action->reply->second;
        }
        fault = action->fault.value_or(fault);
        delayMs = action->delayMs;
    }
    const char* faultName = fault == FaultMode::None ? nullptr : FaultModeName(fault);
    const auto handling = Clock::now() - conn->Arrival();
    Log(*conn, checked, faultName, passed, scripted);
    m_summary.Add(checked.code, faultName, handling);
    if (m_record) {
        m_record->Write({conn->Peer(), bytes,
                         std::chrono::duration<double, std::milli>(handling).count(), &checked,
                         faultName ? std::optional<std::string>(faultName) : std::nullopt});
    }
    Answer(std::move(conn), Plan(checked.code, checked.description, fault, delayMs));
}

CheckMemo NotificationServer::NewMemo() const {
    return {m_options.credentials, m_codec, m_options.strictness};
}

// What could be said of a request that never came whole.
CheckResult NotificationServer::Unread(ReadEnd end) const {
    const auto with = [](int code, const std::string& why) {
        CheckResult unread;
        unread.code = code;
        unread.description = std::string(DescribeCode(code)) + ": " + why;
        return unread;
    };
    switch (end) {
        case ReadEnd::TooLarge:
            return with(kTooLarge, "over " + std::to_string(m_options.maxRequestBytes) +
                                       " bytes before its zero byte");
        case ReadEnd::TimedOut:
            return with(kIncomplete, "no zero byte within " +
                                         std::to_string(m_options.readTimeoutMs) +
                                         " ms of its arrival");
        case ReadEnd::OverBudget:
            return with(kBusy, "request memory budget exhausted");
        default:
            return with(kMalformed, "the connection closed before the zero byte");
    }
}

std::optional<ScriptAction> NotificationServer::Scripted(std::uint64_t nth,
                                                         const std::optional<Notification>& n) {
    std::shared_ptr<const ReplyScript> script;
    {
        const std::lock_guard lock(m_scriptMutex);
        script = m_script;
    }
    return script ? script->Decide(nth, n) : std::nullopt;
}

void NotificationServer::SetScript(std::shared_ptr<const ReplyScript> script) {
    const std::lock_guard lock(m_scriptMutex);
    m_script = std::move(script);
}

std::string NotificationServer::SummaryText() const {
    return m_summary.Text();
}

// The writes of an answer and their times from now, then how the connection ends.
NotificationServer::AnswerPlan NotificationServer::Plan(int code, const std::string& description,
                                                        FaultMode fault, int delayMs) const {
    using std::chrono::milliseconds;
    const milliseconds delay(delayMs);
    const milliseconds pause(m_options.faultMs);
    AnswerPlan plan;
    const auto reply = [&] {
        return code == kAccepted && description == DescribeCode(kAccepted)
                   ? m_acceptedReply
                   : BuildReply(code, description, m_codec);
    };
    switch (fault) {
        case FaultMode::Close:
            plan.closeAt = delay;
            break;
        case FaultMode::Silent:
            plan.closeAt = delay;
            plan.end = AnswerPlan::End::Hold;
            break;
        case FaultMode::Reset:
            plan.closeAt = delay;
            plan.end = AnswerPlan::End::Reset;
            break;
        case FaultMode::Garbage:
            plan.writes.emplace_back(delay, "this is not an XML reply\n");
            break;
        case FaultMode::Oversize:
            plan.writes.emplace_back(delay, BuildReply(code, description + std::string(1000, '.'),
                                                       m_codec, std::string::npos));
            break;
        case FaultMode::Split: {
            const std::string whole = reply();
            const std::size_t third = whole.size() / 3;
            plan.writes.emplace_back(delay, whole.substr(0, third));
            plan.writes.emplace_back(delay + pause, whole.substr(third, third));
            plan.writes.emplace_back(delay + 2 * pause, whole.substr(2 * third));
            break;
        }
        case FaultMode::Delay:
            plan.writes.emplace_back(delay + pause, reply());
            break;
        case FaultMode::None:
            plan.writes.emplace_back(delay, reply());
            break;
    }
    if (!plan.writes.empty()) {
        plan.closeAt = plan.writes.back().first;
    }
    return plan;
}

void NotificationServer::ResetConnection(const Connection& conn) {
    const linger hard{1, 0};
    setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);  // close sends RST
}

// At once when nothing waits (the usual answer: one write, then close); else in the waiting room.
void NotificationServer::Answer(std::unique_ptr<Connection> conn, AnswerPlan plan) {
    // A reply is small; should the peer not take it, give up after a second rather than wait.
    const auto send = [this](const Connection& c, std::string_view bytes) {
        return SendBytes(c.Fd(), bytes, &m_stop, Clock::now() + std::chrono::seconds(1));
    };
    const bool waits = plan.closeAt.count() > 0 || plan.end == AnswerPlan::End::Hold;
    if (!waits) {
        for (const auto& [at, bytes] : plan.writes) {
            send(*conn, bytes);
        }
        if (plan.end == AnswerPlan::End::Reset) {
            ResetConnection(*conn);
        }
        return;
    }
    const auto start = Clock::now();
    auto shared = std::make_shared<AnswerPlan>(std::move(plan));
    auto next = std::make_shared<std::size_t>(0);
    const auto firstAt = shared->writes.empty() ? shared->closeAt : shared->writes.front().first;
    m_room->Schedule(
        std::move(conn), start + firstAt,
        [send, shared, next, start](Connection& c) -> WaitingRoom::StepResult {
            const auto now = Clock::now();
            while (*next < shared->writes.size() && start + shared->writes[*next].first <= now) {
                send(c, shared->writes[*next].second);
                ++*next;
            }
            if (*next < shared->writes.size()) {
                return {start + shared->writes[*next].first, false};
            }
            if (shared->end == AnswerPlan::End::Reset) {
                ResetConnection(c);
            }
            return {std::nullopt, shared->end == AnswerPlan::End::Hold};
        });
}

void NotificationServer::Log(const Connection& conn, const CheckResult& checked, const char* fault,
                             bool passed, bool scripted) {
    if (m_options.quiet) {
        return;
    }
    std::string line = UtcNow() + " " + conn.Peer() + " code=" + std::to_string(checked.code);
    if (scripted) {
        line += " (scripted: " + checked.description + ")";
    }
    if (passed && checked.notification) {
        const Notification& n = *checked.notification;
        line += " user=" + Quoted(n.userName) + " type=" + Quoted(n.alarmType) +
                " module=" + Quoted(n.moduleName);
        for (const auto& [name, value] : n.fields) {
            line += " " + Quoted(name) + "=" + Quoted(value);
        }
    } else if (!scripted) {
        line += " (" + checked.description + ")";
    }
    for (const std::string& let : checked.letThrough) {
        line += " lenient: " + Quoted(let);
    }
    if (fault != nullptr) {
        line += std::string(" fault=") + fault;
    }
    LogLine(line);
}

void NotificationServer::LogLine(const std::string& line) {
    if (m_options.quiet) {
        return;
    }
    const std::lock_guard lock(m_logMutex);
    m_log << line << std::endl;
    if (!m_log) {
        // A closed pipe or a full disk: said once, and serving goes on, as for the record.
        if (!m_logFailed) {
            std::cerr << "error: cannot write the log; serving goes on (said once)" << std::endl;
        }
        m_logFailed = true;
        m_log.clear();
    }
}

}  // namespace zdv::server
