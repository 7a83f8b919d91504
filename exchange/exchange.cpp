#include "exchange/exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "exchange/socket.h"
#include "net/send_all.h"
#include "net/wait.h"

namespace zdv {
namespace {

ExchangeOutcome FromWait(WaitStatus status, ExchangeOutcome failure) {
    switch (status) {
        case WaitStatus::Cancelled:
            return ExchangeOutcome::Cancelled;
        case WaitStatus::TimedOut:
            return ExchangeOutcome::TimedOut;
        default:
            return failure;
    }
}

// Dotted-decimal IPv4 text only; no name resolution. The unspecified address is no destination.
std::optional<in_addr> ParseAddress(const std::string& text8) {
    in_addr addr{};
    if (inet_pton(AF_INET, text8.c_str(), &addr) != 1 || addr.s_addr == htonl(INADDR_ANY)) {
        return std::nullopt;
    }
    return addr;
}

// What a send on a socket whose connect was still pending reports when that connect failed.
bool IsConnectError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EADDRNOTAVAIL:
            return true;
        default:
            return false;
    }
}

// One cycle's steps, each ending the cycle with an outcome or handing on to the next.
class Cycle {
  public:
    Cycle(ReportMode mode, const ExchangeContext& context)
        : m_mode(mode),
          m_ctx(context),
          // Without a stop request or a time limit every call simply blocks, as it always did.
          m_sock(context.cancel != nullptr || context.timeout.has_value()) {}

    ExchangeResult Run() {
        if (auto failed = Connect()) {
            return End(*failed);
        }
        if (auto failed = Send()) {
            return End(*failed);
        }
        m_ctx.services.ArmReplyTimer(m_ctx.intervalMs);
        return End(Receive());
    }

  private:
    enum class ConnectStart { Connected, Pending, Failed };

    std::optional<Clock::time_point> Deadline() const {
        if (!m_ctx.timeout) {
            return std::nullopt;
        }
        return Clock::now() + *m_ctx.timeout;
    }

    void ReportFailure(const char16_t* text) const {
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

    void Connected() {
        m_pending = false;
        m_result.connectTime = Clock::now() - m_started;
    }

    // A cancellable socket usually comes back pending: the first send then tells whether the
    // connect went through, which spares a wait on loopback. With nothing to send, it is waited
    // for here.
    std::optional<ExchangeOutcome> Connect() {
        std::string ip8 = m_ctx.codec.ToText8(m_ctx.services.IpAddressText());
        ip8.resize(std::min(ip8.size(), std::size_t{255}));
        m_started = Clock::now();
        const ConnectStart start = StartConnect(ParseAddress(ip8));
        if (start == ConnectStart::Failed) {
            return ExchangeOutcome::ConnectFailed;
        }
        if (start == ConnectStart::Connected) {
            Connected();
            return std::nullopt;
        }
        m_pending = true;
        if (m_ctx.sendBuffer.Count() == 0) {
            if (auto notConnected = AwaitConnect()) {
                return notConnected;
            }
            Connected();
        }
        return std::nullopt;
    }

    ConnectStart StartConnect(const std::optional<in_addr>& addr) const {
        if (!m_sock.Valid() || !addr) {
            return ConnectStart::Failed;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(m_ctx.port & 0xFFFF));
        sa.sin_addr = *addr;
        if (connect(m_sock.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            return ConnectStart::Connected;
        }
        if (m_sock.Cancellable() && (errno == EINPROGRESS || errno == EINTR)) {
            return ConnectStart::Pending;
        }
        return ConnectStart::Failed;
    }

    // Waits for a pending connect; empty when connected, else how it ended.
    std::optional<ExchangeOutcome> AwaitConnect() const {
        short revents = 0;
        const WaitStatus status =
            WaitForFd(m_sock.Fd(), POLLOUT, m_ctx.cancel, Deadline(), &revents);
        if (status != WaitStatus::Ready) {
            return FromWait(status, ExchangeOutcome::ConnectFailed);
        }
        // A refused or failed connect reports an error or hang-up beside POLLOUT.
        if ((revents & (POLLERR | POLLHUP)) != 0) {
            return ExchangeOutcome::ConnectFailed;
        }
        return std::nullopt;
    }

    // A piece that finds no room waits for it (cancellably); no send raises SIGPIPE when the
    // peer has reset the connection. A failed send reports nothing.
    std::optional<ExchangeOutcome> Send() {
        const SendPiece piece = [this](const char* data, std::size_t size) {
            return SendPieceOnce(data, size);
        };
        if (SendAll(piece, m_ctx.sendBuffer.Data(), m_ctx.sendBuffer.Count()) == 1) {
            return std::nullopt;
        }
        if (m_connectFailed) {
            return ExchangeOutcome::ConnectFailed;
        }
        return FromWait(m_sendWait, ExchangeOutcome::SendFailed);
    }

    long SendPieceOnce(const char* data, std::size_t size) {
        for (;;) {
            const ssize_t n = ::send(m_sock.Fd(), data, size, MSG_NOSIGNAL);
            if (n > 0 && m_pending) {
                Connected();
            }
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_connectFailed = m_pending && IsConnectError(errno);
                return -1;
            }
            m_sendWait = WaitForFd(m_sock.Fd(), POLLOUT, m_ctx.cancel, Deadline());
            if (m_sendWait != WaitStatus::Ready) {
                return -1;
            }
        }
    }

    ExchangeOutcome Receive() {
        m_ctx.replyBuffer.Clear();
        if (m_sock.Cancellable()) {
            const WaitStatus wait = WaitForFd(m_sock.Fd(), POLLIN, m_ctx.cancel, Deadline());
            if (wait == WaitStatus::Cancelled || wait == WaitStatus::TimedOut) {
                return FromWait(wait, ExchangeOutcome::ReceiveFailed);
            }
        }
        char received[REPLY_BUFFER_SIZE];
        ssize_t n = 0;
        do {
            n = recv(m_sock.Fd(), received, sizeof received, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            m_ctx.replyBuffer.Assign(m_ctx.codec.ToText8(kReceiveFailedText));
            ReportFailure(kReceiveFailedText);
            return ExchangeOutcome::ReceiveFailed;
        }
        const std::string_view reply(received, static_cast<std::size_t>(n));
        m_ctx.replyBuffer.Assign(reply);
        m_result.report = ReportReply(reply, m_mode, m_ctx.services, m_ctx.codec);
        return m_result.report ? ExchangeOutcome::Reported : ExchangeOutcome::ReplyWithoutReport;
    }

    const ReportMode m_mode;
    const ExchangeContext& m_ctx;
    const Socket m_sock;
    ExchangeResult m_result;
    Clock::time_point m_started;
    bool m_pending = false;
    bool m_connectFailed = false;
    WaitStatus m_sendWait = WaitStatus::Ready;
};

}  // namespace

ExchangeResult ExchangeWithServer(ReportMode mode, const ExchangeContext& context) {
    try {
        return Cycle(mode, context).Run();
    } catch (...) {
        // Whatever went wrong inside one cycle ends it without a report; the socket is closed.
        return ExchangeResult{};
    }
}

}  // namespace zdv
