#include "exchange/exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "exchange/socket.h"
#include "net/send_all.h"

namespace zdv {
namespace {

// Dotted-decimal IPv4 text only; no name resolution. The unspecified address is no destination.
std::optional<in_addr> ParseAddress(const std::string& text8) {
    in_addr addr{};
    if (inet_pton(AF_INET, text8.c_str(), &addr) != 1 || addr.s_addr == htonl(INADDR_ANY)) {
        return std::nullopt;
    }
    return addr;
}

// Keeps the socket known to the interrupter for as long as it is open, and not a moment longer.
class ArmedSocket {
  public:
    explicit ArmedSocket(Interruptible* interrupt) : m_interrupt(interrupt) {}
    ~ArmedSocket() {
        if (m_interrupt != nullptr) {
            m_interrupt->Disarm();
        }
    }
    ArmedSocket(const ArmedSocket&) = delete;
    ArmedSocket& operator=(const ArmedSocket&) = delete;

    int Fd() const { return m_sock.Fd(); }
    bool Valid() const { return m_sock.Valid(); }
    // Starts a phase; false when the cycle was stopped before it.
    bool Arm(std::optional<Clock::time_point> deadline) const {
        return m_interrupt == nullptr || m_interrupt->Arm(m_sock.Fd(), deadline);
    }

  private:
    const Socket m_sock;  // closed after the destructor above has disarmed it
    Interruptible* const m_interrupt;
};

// One cycle's steps, each ending the cycle with an outcome or handing on to the next. Every call
// blocks; a stop or a phase's time limit shuts the socket down from the interrupter's side, so the
// fast path costs the bare six system calls.
class Cycle {
  public:
    Cycle(ReportMode mode, const ExchangeContext& context, Interruptible* interrupt)
        : m_mode(mode), m_ctx(context), m_interrupt(interrupt), m_sock(interrupt) {
        if (m_interrupt != nullptr) {
            m_interrupt->StartCycle();
        }
    }

    ExchangeResult Run() {
        if (auto failed = Connect()) {
            return End(*failed);
        }
        m_result.phase = ExchangePhase::Send;
        if (auto failed = Send()) {
            return End(*failed);
        }
        m_ctx.services.ArmReplyTimer(m_ctx.intervalMs);
        m_result.phase = ExchangePhase::Receive;
        return End(Receive());
    }

  private:
    std::optional<Clock::time_point> Deadline() const {
        if (!m_ctx.timeout) {
            return std::nullopt;
        }
        return Clock::now() + *m_ctx.timeout;
    }

    // A failed call was the interrupter's doing when it says so; else `failure` stands.
    ExchangeOutcome Why(ExchangeOutcome failure) const {
        const auto reason = m_interrupt ? m_interrupt->Interrupted() : Interruptible::Reason::None;
        switch (reason) {
            case Interruptible::Reason::Cancelled:
                return ExchangeOutcome::Cancelled;
            case Interruptible::Reason::TimedOut:
                return ExchangeOutcome::TimedOut;
            default:
                return failure;
        }
    }

    void ReportFailure(const char16_t* text) const {
        if (m_mode == ReportMode::Counted) {
            return;
        }
        if (m_mode == ReportMode::Interactive) {
            m_ctx.services.ShowMessage(text, u"Error", MessageIcon::Error);
        } else {
            m_ctx.services.DebugOutput(text);
        }
    }

    ExchangeResult End(ExchangeOutcome outcome) {
        if (outcome == ExchangeOutcome::ConnectFailed) {
            ReportFailure(kConnectFailedText);
        }
        m_result.outcome = outcome;
        return std::move(m_result);
    }

    std::optional<ExchangeOutcome> Connect() {
        std::string ip8 = m_ctx.codec.ToText8(m_ctx.services.IpAddressText());
        ip8.resize(std::min(ip8.size(), std::size_t{255}));
        const std::optional<in_addr> addr = ParseAddress(ip8);
        if (!m_sock.Valid() || !addr) {
            return ExchangeOutcome::ConnectFailed;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(m_ctx.port & 0xFFFF));
        sa.sin_addr = *addr;
        const auto started = Clock::now();
        if (!m_sock.Arm(Deadline())) {
            return ExchangeOutcome::Cancelled;
        }
        // The stop signals are blocked in every thread, so nothing interrupts this but the
        // interrupter's shutdown.
        if (connect(m_sock.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            return Why(ExchangeOutcome::ConnectFailed);
        }
        m_result.connectTime = Clock::now() - started;
        return std::nullopt;
    }

    // No send raises SIGPIPE when the peer has reset the connection. A failed send reports
    // nothing.
    std::optional<ExchangeOutcome> Send() const {
        if (!m_sock.Arm(Deadline())) {
            return ExchangeOutcome::Cancelled;
        }
        const int fd = m_sock.Fd();
        const SendPiece piece = [fd](const char* data, std::size_t size) -> long {
            ssize_t n = 0;
            do {
                n = ::send(fd, data, size, MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            return n;
        };
        if (SendAll(piece, m_ctx.sendBuffer.Data(), m_ctx.sendBuffer.Count()) == 1) {
            return std::nullopt;
        }
        return Why(ExchangeOutcome::SendFailed);
    }

    ExchangeOutcome Receive() {
        m_ctx.replyBuffer.Clear();
        if (!m_sock.Arm(Deadline())) {
            return ExchangeOutcome::Cancelled;
        }
        char received[REPLY_BUFFER_SIZE];
        ssize_t n = 0;
        do {
            n = recv(m_sock.Fd(), received, sizeof received, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // A stop or a time limit is no answer from the server: nothing is reported.
            if (const ExchangeOutcome why = Why(ExchangeOutcome::ReceiveFailed);
                why != ExchangeOutcome::ReceiveFailed) {
                return why;
            }
            m_ctx.replyBuffer.Assign(m_ctx.codec.ToText8(kReceiveFailedText));
            ReportFailure(kReceiveFailedText);
            return ExchangeOutcome::ReceiveFailed;
        }
        const std::string_view reply(received, static_cast<std::size_t>(n));
        m_ctx.replyBuffer.Assign(reply);
        m_result.report = ReportReply(reply, m_mode, m_ctx.services, m_ctx.codec, m_ctx.replyMemo);
        return m_result.report ? ExchangeOutcome::Reported : ExchangeOutcome::ReplyWithoutReport;
    }

    const ReportMode m_mode;
    const ExchangeContext& m_ctx;
    Interruptible* const m_interrupt;
    const ArmedSocket m_sock;
    ExchangeResult m_result;
};

ExchangeResult RunCycle(ReportMode mode, const ExchangeContext& context) {
    if (context.interrupt != nullptr || !context.timeout) {
        return Cycle(mode, context, context.interrupt).Run();
    }
    // A one-off bounded cycle: a watchdog just for it.
    Watchdog watchdog(*context.timeout);
    Interruptible interrupt(watchdog);
    return Cycle(mode, context, &interrupt).Run();
}

}  // namespace

ExchangeResult ExchangeWithServer(ReportMode mode, const ExchangeContext& context) {
    try {
        return RunCycle(mode, context);
    } catch (...) {
        // Whatever went wrong inside one cycle ends it without a report; the socket is closed.
        return ExchangeResult{};
    }
}

}  // namespace zdv
