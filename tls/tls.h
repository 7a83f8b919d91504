#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/expected.h"

namespace zdv::tls {

enum class Version { V1_2, V1_3 };

// How a cycle's session meets its peer: through the socket it is given, or through the cycle.
enum class Transport { Socket, Memory };

// What a client asks of the servers it talks to.
struct ClientSettings {
    std::string caFile;  // empty: the system's trust store
    std::string
        serverName;        // sent as SNI (unless an IP address) and checked against the certificate
    std::string certFile;  // a client certificate, with its key; both or neither
    std::string keyFile;
    bool insecure = false;  // no verification at all
    Version minVersion = Version::V1_2;
    bool resume = false;  // offer the last session of the same connection slot
};

// What a server presents, and whom it lets in.
struct ServerSettings {
    std::string certFile;
    std::string keyFile;
    std::string clientCaFile;  // set: a client certificate is required and verified against it
    Version minVersion = Version::V1_2;
};

// Where a non-blocking call stands.
enum class Step { Done, WantRead, WantWrite, Closed, Failed };

struct Io {
    Step step = Step::Failed;
    std::size_t bytes = 0;
};

// One connection's last session, offered again by its next one; used by one thread at a time.
class ResumeSlot {
  public:
    virtual ~ResumeSlot() = default;
};

// One TLS session: over a connected socket it does not own, blocking or not as the socket is;
// or over memory, where the caller owns the socket (and its loop): it feeds the session what it
// received, sends what the session gives, and takes a step again when a WantRead was fed.
class Session {
  public:
    virtual ~Session() = default;
    virtual Step Handshake() = 0;
    virtual Io Read(char* buffer, std::size_t size) = 0;
    virtual Io Write(const char* data, std::size_t size) = 0;
    // Sends close_notify if it can without waiting; a client session keeps itself for resuming.
    virtual void Close() = 0;
    // After a Failed step: what failed, in words ("the server's certificate has expired").
    virtual std::string FailureReason() const = 0;
    // The peer's certificate's subject (RFC 2253), empty without one.
    virtual std::string PeerSubject() const = 0;
    virtual std::string ProtocolVersion() const = 0;
    // A client the server asked for a certificate it did not have: under TLS 1.3 the refusal
    // comes after the client's handshake, and a reset may overtake it.
    virtual bool AskedForMissingCertificate() const = 0;
    virtual bool Resumed() const = 0;

    // The memory transport (a socket session takes and gives nothing): bytes received, of which
    // it takes as many as it has room for; the peer's end; the bytes to send, of which Pending
    // wait. Every step may leave bytes to send, the last one (Done, Close) included.
    virtual std::size_t Feed(const char* data, std::size_t size) = 0;
    virtual void FeedEnd() = 0;
    virtual std::size_t Drain(char* buffer, std::size_t size) = 0;
    virtual std::size_t Pending() const = 0;
};

class ClientContext {
  public:
    virtual ~ClientContext() = default;
    // A session on `fd`, or over memory; with a slot (and resume set), it offers the slot's last
    // session. A session that could not be made is one whose handshake fails, saying why.
    virtual std::unique_ptr<Session> Connect(int fd, ResumeSlot* slot) const = 0;
    virtual std::unique_ptr<Session> ConnectInMemory(ResumeSlot* slot) const = 0;
    virtual std::unique_ptr<ResumeSlot> NewResumeSlot() const = 0;
    virtual bool Resumes() const = 0;
};

class ServerContext {
  public:
    virtual ~ServerContext() = default;
    // As a client's Connect: on `fd`, or over memory.
    virtual std::unique_ptr<Session> Accept(int fd) const = 0;
    virtual std::unique_ptr<Session> AcceptInMemory() const = 0;
    virtual bool RequiresClientCertificate() const = 0;
};

// The TLS module behind these, through its C boundary (tls/module.h): a file or setting it cannot
// take gives why, naming it.
class Provider {
  public:
    virtual ~Provider() = default;
    virtual Expected<std::unique_ptr<ClientContext>, std::string> Client(
        const ClientSettings& settings) const = 0;
    virtual Expected<std::unique_ptr<ServerContext>, std::string> Server(
        const ServerSettings& settings) const = 0;
};

// "1.2" or "1.3".
Expected<Version, std::string> ParseVersion(const std::string& text);

}  // namespace zdv::tls
