#pragma once

// The keys of a line of the stand-in server's record (--record), written by the server and read
// back by zdv-notify --replay: the one place the format is named.
namespace zdv::record::key {

inline constexpr const char* kTime = "time";  // UTC to the ms, as UtcNow writes it
inline constexpr const char* kPeer = "peer";
inline constexpr const char* kBytes = "bytes";
inline constexpr const char* kHandlingMs = "handling_ms";
inline constexpr const char* kCode = "code";  // a whole number; null for no report
inline constexpr const char* kDescription = "description";
// A reply that is no report, as it came (a session imported from a capture).
inline constexpr const char* kReply = "reply";
// What could be read of the request; all four, or none for a request that was not well-formed.
inline constexpr const char* kUser = "user";
inline constexpr const char* kType = "type";
inline constexpr const char* kModule = "module";
inline constexpr const char* kFields = "fields";  // [{"name", "value"}, ...] in order
inline constexpr const char* kFieldName = "name";
inline constexpr const char* kFieldValue = "value";
inline constexpr const char* kPassword = "password";  // {"given", "matched"}, never the password
inline constexpr const char* kGiven = "given";
inline constexpr const char* kMatched = "matched";
inline constexpr const char* kLenient = "lenient";
// The names of the fields whose values are masked (--mask): not the values that were sent.
inline constexpr const char* kMasked = "masked";
inline constexpr const char* kFault = "fault";
// With --forward: {"code", "description", "ms", "reply_bytes"} or {"error", "ms"}.
inline constexpr const char* kUpstream = "upstream";
inline constexpr const char* kError = "error";
inline constexpr const char* kMs = "ms";
inline constexpr const char* kReplyBytes = "reply_bytes";
// A TLS leg: its protocol version, and the client certificate's subject.
inline constexpr const char* kTls = "tls";
inline constexpr const char* kTlsVersion = "version";
inline constexpr const char* kPeerSubject = "peer_subject";

}  // namespace zdv::record::key
