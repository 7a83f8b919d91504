#include "exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "send_all.h"

namespace zdv {
namespace {

std::optional<Clock::time_point> Deadline(const ExchangeOptions& options) {
    if (!options.timeout) {
        return std::nullopt;
    }
    return Clock::now() + *options.timeout;
}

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

enum class ConnectStart { Connected, Pending, Failed };

// Starts the connect. A cancellable socket usually comes back pending: the first send (or a wait
// for room to send) then tells whether it went through, which spares a wait on loopback.
ConnectStart StartConnect(const Socket& sock, const std::optional<in_addr>& addr, int port) {
    if (!sock.Valid() || !addr) {
        return ConnectStart::Failed;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    sa.sin_addr = *addr;
    if (connect(sock.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        return ConnectStart::Connected;
    }
    if (sock.Cancellable() && (errno == EINPROGRESS || errno == EINTR)) {
        return ConnectStart::Pending;
    }
    return ConnectStart::Failed;
}

// Waits for a pending connect; empty when connected, else how it ended.
std::optional<ExchangeOutcome> AwaitConnect(const Socket& sock, const ExchangeOptions& options) {
    short revents = 0;
    const WaitStatus status =
        WaitForFd(sock.Fd(), POLLOUT, options.cancel, Deadline(options), &revents);
    if (status != WaitStatus::Ready) {
        return FromWait(status, ExchangeOutcome::ConnectFailed);
    }
    // A refused or failed connect reports an error or hang-up beside POLLOUT.
    if ((revents & (POLLERR | POLLHUP)) != 0) {
        return ExchangeOutcome::ConnectFailed;
    }
    return std::nullopt;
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

void ReportFailure(bool interactive, const char16_t* text, DialogServices& services) {
    if (interactive) {
        services.ShowMessage(text, u"Error", MessageIcon::Error);
    } else {
        services.DebugOutput(text);
    }
}

ExchangeResult RunCycle(bool interactive, const ExchangeInputs& inputs, ReplyBuffer& replyBuffer,
                        DialogServices& services, const Text8Codec& codec,
                        const ExchangeOptions& options) {
    ExchangeResult result;
    std::string ip8 = codec.ToText8(services.IpAddressText());
    ip8.resize(std::min(ip8.size(), std::size_t{255}));

    // Without a stop request or a time limit every call simply blocks, as it always did.
    const Socket sock(options.cancel != nullptr || options.timeout.has_value());
    const auto started = Clock::now();
    const ConnectStart start = StartConnect(sock, ParseAddress(ip8), inputs.port);
    bool pending = start == ConnectStart::Pending;
    if (pending && inputs.sendBuffer.Count() == 0) {
        if (const auto notConnected = AwaitConnect(sock, options)) {
            if (*notConnected == ExchangeOutcome::ConnectFailed) {
                ReportFailure(interactive, kConnectFailedText, services);
            }
            result.outcome = *notConnected;
            return result;
        }
        pending = false;
    }
    if (start == ConnectStart::Failed) {
        ReportFailure(interactive, kConnectFailedText, services);
        result.outcome = ExchangeOutcome::ConnectFailed;
        return result;
    }
    if (!pending) {
        result.connectTime = Clock::now() - started;
    }

    // A piece that finds no room waits for it (cancellably); no send raises SIGPIPE when the
    // peer has reset the connection. While the connect is pending, the first piece settles it.
    WaitStatus sendWait = WaitStatus::Ready;
    bool connectFailed = false;
    const SendPiece send = [&](const char* data, std::size_t size) -> long {
        for (;;) {
            const ssize_t n = ::send(sock.Fd(), data, size, MSG_NOSIGNAL);
            if (n > 0 && pending) {
                pending = false;
                result.connectTime = Clock::now() - started;
            }
            if (n < 0 && pending && IsConnectError(errno)) {
                connectFailed = true;
            }
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            sendWait = WaitForFd(sock.Fd(), POLLOUT, options.cancel, Deadline(options));
            if (sendWait != WaitStatus::Ready) {
                return -1;
            }
        }
    };
    if (SendAll(send, inputs.sendBuffer.Data(), inputs.sendBuffer.Count()) != 1) {
        if (connectFailed) {
            ReportFailure(interactive, kConnectFailedText, services);
            result.outcome = ExchangeOutcome::ConnectFailed;
            return result;
        }
        result.outcome = FromWait(sendWait, ExchangeOutcome::SendFailed);
        return result;
    }

    services.ArmReplyTimer(inputs.intervalMs);

    replyBuffer.Clear();
    if (sock.Cancellable()) {
        const WaitStatus recvWait = WaitForFd(sock.Fd(), POLLIN, options.cancel, Deadline(options));
        if (recvWait == WaitStatus::Cancelled || recvWait == WaitStatus::TimedOut) {
            result.outcome = FromWait(recvWait, ExchangeOutcome::ReceiveFailed);
            return result;
        }
    }
    char received[REPLY_BUFFER_SIZE];
    ssize_t n;
    do {
        n = recv(sock.Fd(), received, sizeof received, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        replyBuffer.Assign(codec.ToText8(kReceiveFailedText));
        ReportFailure(interactive, kReceiveFailedText, services);
        result.outcome = ExchangeOutcome::ReceiveFailed;
        return result;
    }
    const std::string_view reply(received, static_cast<std::size_t>(n));
    replyBuffer.Assign(reply);
    result.report = ReportReply(reply, interactive, services, codec);
    result.outcome =
        result.report ? ExchangeOutcome::Reported : ExchangeOutcome::ReplyWithoutReport;
    return result;
}

}  // namespace

ExchangeResult ExchangeWithServer(bool interactive, const ExchangeInputs& inputs,
                                  ReplyBuffer& replyBuffer, DialogServices& services,
                                  const Text8Codec& codec, const ExchangeOptions& options) {
    try {
        return RunCycle(interactive, inputs, replyBuffer, services, codec, options);
    } catch (...) {
        // Whatever went wrong inside one cycle ends it without a report; the socket is closed.
        return ExchangeResult{};
    }
}

}  // namespace zdv
