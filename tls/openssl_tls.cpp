// The TLS module: OpenSSL 3 behind the C boundary of tls/module.h. Every function of the table
// catches whatever is thrown beneath it and answers with a status and a text.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "tls/boundary_text.h"
#include "tls/failure_reason.h"
#include "tls/fault_hook.h"
#include "tls/module.h"
#include "tls/socket_bio.h"

namespace zdv::tls {
namespace {

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SessionFree {
    void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
// Holds only the outer half of a BIO pair. The inner half is handed to SSL_set_bio and freed with
// the SSL.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Each side's buffer of the memory transport: a whole record and more, so that one feed takes
// what one receive of a flight brings.
constexpr std::size_t kPairBuffer = std::size_t{64} * 1024;

constexpr const char* kFailedInside = "the TLS module failed inside";

// What the thrown `e` was, in words, with nothing allocated.
void WriteFailure(zdv_tls_text why, const std::exception* e) noexcept {
    // On the stack, because the failure being told may be a failed allocation. snprintf cuts the
    // words at 255 bytes and ends them with a zero.
    char words[256];
    if (e != nullptr) {
        std::snprintf(words, sizeof words, "%s (%s)", kFailedInside, e->what());
    } else {
        std::snprintf(words, sizeof words, "%s", kFailedInside);
    }
    WriteText(why, words);
}

// Runs `body` (answering 0 when done); whatever it throws is a failure told in `why`.
template <typename Body>
int Guarded(zdv_tls_text why, Body&& body) noexcept {
    // The function is noexcept, so an exception that got past both handlers would end the program.
    // The body's own refusal also answers -1; the caller sees no difference but the text.
    try {
        return body();
    } catch (const std::exception& e) {
        WriteFailure(why, &e);
    } catch (...) {
        WriteFailure(why, nullptr);
    }
    return -1;
}

bool Given(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// A value other than ZDV_TLS_1_3 gives TLS 1.2.
int ProtocolOf(zdv_tls_version v) {
    return v == ZDV_TLS_1_3 ? TLS1_3_VERSION : TLS1_2_VERSION;
}

// What OpenSSL last said, for a file or setting it would not take.
std::string Said(const std::string& what) {
    // Takes the oldest entry, where the trouble began, while FailureReason takes the newest. The
    // rest is cleared because SSL_get_error looks at this thread's queue, and leftovers would
    // colour a later step's result.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return what + (reason != nullptr ? std::string(": ") + reason : std::string());
}

// A file OpenSSL is about to read, opened first so that a missing or unreadable one is told with
// its cause (OpenSSL's own words for it are "system lib").
std::string Unreadable(const std::string& what, const char* path) {
    // Empty means the file could be opened, which says nothing of its contents; the OpenSSL call
    // that follows judges those. A missing file gives, for example, "cannot read the key k.pem: No
    // such file or directory".
    FILE* const file = std::fopen(path, "r");
    if (file != nullptr) {
        std::fclose(file);
        return {};
    }
    return "cannot read " + what + " " + path + ": " + std::strerror(errno);
}

// Answers -1 so that a body under Guarded can write its reason and leave in one return.
int Refused(zdv_tls_text why, const std::string& words) {
    WriteText(why, words);
    return -1;
}

bool IsIpAddress(const std::string& name) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace
}  // namespace zdv::tls

using zdv::tls::BioPtr;
using zdv::tls::CtxPtr;
using zdv::tls::SessionPtr;
using zdv::tls::SslPtr;

// Owns one reference to a session. Close puts it here and the next Connect with the same slot
// offers it.
struct zdv_tls_slot {
    SessionPtr last;
};

struct zdv_tls_client {
    CtxPtr ctx;
    std::string serverName;
    bool insecure = false;
};

struct zdv_tls_server {
    CtxPtr ctx;
};

struct zdv_tls_session {
    SslPtr ssl;
    BioPtr outside;  // the memory transport's side the program feeds and drains; else none
    // Borrowed, and null on a server's session. Close writes through it, so it must not be freed
    // before then.
    zdv_tls_slot* slot = nullptr;
    zdv::tls::FailureContext context;
    char reason[512] = {};  // held without allocating, so a failed allocation can be told
    // Set when a step fails; Close then sends nothing more on the connection.
    bool failed = false;
    bool closed = false;
};

namespace zdv::tls {
namespace {

// A step's end that is not done: what it waits for, or why it failed (kept in the session).
zdv_tls_step StepOf(zdv_tls_session& s, int ret) {
    // Must directly follow the failed call on the same thread, since it judges by the error queue
    // as well as by `ret`.
    const int error = SSL_get_error(s.ssl.get(), ret);
    switch (error) {
        case SSL_ERROR_WANT_READ:
            return ZDV_TLS_WANT_READ;
        case SSL_ERROR_WANT_WRITE:
            return ZDV_TLS_WANT_WRITE;
        case SSL_ERROR_ZERO_RETURN:
            // The peer sent close_notify, an orderly end.
            return ZDV_TLS_CLOSED;
        default:
            break;
    }
    // An end without close_notify after the handshake is an end all the same.
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 &&
        SSL_is_init_finished(s.ssl.get()) == 1 && !s.context.askedForCert) {
        // A session asked for a certificate it lacked is kept out of this case: in TLS 1.3 the
        // client's handshake can be done before the server refuses it, and the end that follows is
        // a failure with a reason to tell.
        return ZDV_TLS_CLOSED;
    }
    s.failed = true;
    // FailureReason empties the error queue too, so the next step starts with a clean one. The
    // text goes into the session's fixed array, to be read later through Failure.
    WriteText({s.reason, sizeof s.reason}, FailureReason(s.ssl.get(), error, s.context));
    return ZDV_TLS_FAILED;
}

// Runs a step of `s`; whatever it throws fails the session, in words.
template <typename Body>
zdv_tls_step GuardedStep(zdv_tls_session* s, Body&& body) noexcept {
    // The steps are 0 to 4, so the -1 that Guarded answers after a throw cannot be mistaken for
    // one of them.
    const int ended =
        Guarded({s->reason, sizeof s->reason}, [&] { return static_cast<int>(body()); });
    if (ended < 0) {
        s->failed = true;
        // The throw may have come before FailureReason emptied the queue, so it is done here.
        ERR_clear_error();
        return ZDV_TLS_FAILED;
    }
    return static_cast<zdv_tls_step>(ended);
}

// Called when the server asks for a certificate the context has none of.
int NoClientCertificate(SSL* ssl, X509** /*cert*/, EVP_PKEY** /*key*/) {
    // NewSession stored this pointer. The mark lets StepOf and FailureReason name the missing
    // certificate if the connection then fails.
    if (auto* session = static_cast<zdv_tls_session*>(SSL_get_app_data(ssl))) {
        session->context.askedForCert = true;
    }
    // 0 tells OpenSSL to go on without a certificate. A server that merely asked accepts that, and
    // the handshake succeeds.
    return 0;
}

// A session of `ctx` over the transport asked for.
std::unique_ptr<zdv_tls_session> NewSession(SSL_CTX* ctx, zdv_tls_transport transport, int fd) {
    // Held by a unique_ptr from the start, so each early return below frees what was made so far.
    auto s = std::make_unique<zdv_tls_session>();
    s->ssl.reset(SSL_new(ctx));
    if (!s->ssl) {
        return nullptr;
    }
    if (transport == ZDV_TLS_MEMORY) {
        BIO* inside = nullptr;
        BIO* outside = nullptr;
        if (BIO_new_bio_pair(&inside, kPairBuffer, &outside, kPairBuffer) != 1) {
            return nullptr;
        }
        // What the SSL writes into `inside` is read from `outside`, and the other way round. The
        // session keeps the outer half for Feed and Drain.
        s->outside.reset(outside);
        // Takes over `inside`; passing it for both directions uses up a single reference, so it
        // must not be freed here.
        SSL_set_bio(s->ssl.get(), inside, inside);
    } else {
        BIO* bio = NewSocketBio(fd);
        if (bio == nullptr) {
            return nullptr;
        }
        SSL_set_bio(s->ssl.get(), bio, bio);
    }
    // The address stays good when the unique_ptr is moved or released, since the session itself
    // does not move on the heap.
    SSL_set_app_data(s->ssl.get(), s.get());
    return s;
}

// A certificate chain and its key, checked to belong together.
Expected<Done, std::string> UseCertificate(SSL_CTX* ctx, const std::string& cert,
                                           const std::string& key) {
    // Both files are tried before OpenSSL reads either. A certificate given without a key arrives
    // with an empty path for it and is refused here as unreadable.
    for (const auto& [what, path] : {std::pair{"the certificate", &cert}, {"the key", &key}}) {
        if (std::string unreadable = Unreadable(what, path->c_str()); !unreadable.empty()) {
            return Unexpected{std::move(unreadable)};
        }
    }
    // A PEM file with this side's own certificate first, followed by any intermediate ones.
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
        return Unexpected{Said("cannot use the certificate " + cert)};
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return Unexpected{Said("cannot use the key " + key)};
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        return Unexpected{Said("the key " + key + " is not the certificate " + cert + "'s")};
    }
    return Done{};
}

CtxPtr NewContext(const SSL_METHOD* method, zdv_tls_version minVersion) {
    CtxPtr ctx(SSL_CTX_new(method));
    if (ctx) {
        // Sets only the lowest version: a minimum of 1.2 still lets both sides settle on 1.3.
        SSL_CTX_set_min_proto_version(ctx.get(), ProtocolOf(minVersion));
        // Partial writes let Write answer DONE with fewer bytes than offered. The moving buffer
        // lets a write be tried again from another address, as long as the bytes are the same.
        SSL_CTX_set_mode(ctx.get(),
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A flight of records in one receive, not two per record (its header, then its body).
        SSL_CTX_set_read_ahead(ctx.get(), 1);
    }
    return ctx;
}

int ClientNew(const zdv_tls_client_settings* settings, zdv_tls_client** out,
              zdv_tls_text why) noexcept {
    return Guarded(why, [&] {
        FailInsideAt("client");
        const zdv_tls_client_settings& set = *settings;
        // Owned here until the release at the end, so a refusal or a throw frees it and leaves
        // `*out` untouched.
        auto client = std::make_unique<zdv_tls_client>();
        client->ctx = NewContext(TLS_client_method(), set.min_version);
        SSL_CTX* ctx = client->ctx.get();
        if (ctx == nullptr) {
            return Refused(why, Said("cannot make a TLS client context"));
        }
        // With `insecure` set, OpenSSL's default of not enforcing verification stays, no CA is
        // loaded, and Connect sets no name to check.
        if (set.insecure == 0) {
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            if (Given(set.ca_file)) {
                if (std::string unreadable = Unreadable("the CA certificates", set.ca_file);
                    !unreadable.empty()) {
                    return Refused(why, unreadable);
                }
            }
            // A given CA file takes the place of the system's store; the two are not combined.
            const bool loaded = Given(set.ca_file)
                                    ? SSL_CTX_load_verify_locations(ctx, set.ca_file, nullptr) == 1
                                    : SSL_CTX_set_default_verify_paths(ctx) == 1;
            if (!loaded) {
                return Refused(
                    why, Said("cannot read the CA certificates " +
                              std::string(Given(set.ca_file) ? set.ca_file : "of the system")));
            }
        }
        if (Given(set.cert_file)) {
            auto used = UseCertificate(ctx, set.cert_file, Given(set.key_file) ? set.key_file : "");
            if (!used) {
                return Refused(why, used.error());
            }
        } else {
            // Installed only when there is no certificate, so that `askedForCert` can only mean
            // one was missing.
            SSL_CTX_set_client_cert_cb(ctx, NoClientCertificate);
        }
        // Sessions are kept by each connection's slot, not in a shared cache.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        // Copied, so the caller's settings need not outlive this call.
        client->serverName = Given(set.server_name) ? set.server_name : "";
        client->insecure = set.insecure != 0;
        *out = client.release();
        return 0;
    });
}

// Sessions already made go on working: SSL_new took its own reference to the SSL_CTX, and Connect
// copied the name.
void ClientFree(zdv_tls_client* client) noexcept {
    delete client;
}

int ServerNew(const zdv_tls_server_settings* settings, zdv_tls_server** out,
              zdv_tls_text why) noexcept {
    return Guarded(why, [&] {
        FailInsideAt("server");
        const zdv_tls_server_settings& set = *settings;
        auto server = std::make_unique<zdv_tls_server>();
        server->ctx = NewContext(TLS_server_method(), set.min_version);
        SSL_CTX* ctx = server->ctx.get();
        if (ctx == nullptr) {
            return Refused(why, Said("cannot make a TLS server context"));
        }
        // A server cannot do without these: a path not given becomes empty and is refused as
        // unreadable.
        auto used = UseCertificate(ctx, Given(set.cert_file) ? set.cert_file : "",
                                   Given(set.key_file) ? set.key_file : "");
        if (!used) {
            return Refused(why, used.error());
        }
        // Resumption with verified clients needs a context id; one ticket per handshake is enough
        // for a client that resumes, and costs the others less.
        static const unsigned char kIdContext[] = "zdv-standin";
        // The length leaves out the literal's closing zero byte.
        SSL_CTX_set_session_id_context(ctx, kIdContext, sizeof kIdContext - 1);
        SSL_CTX_set_num_tickets(ctx, 1);
        if (Given(set.client_ca_file)) {
            const char* ca = set.client_ca_file;
            if (std::string unreadable = Unreadable("the client CA certificates", ca);
                !unreadable.empty()) {
                return Refused(why, unreadable);
            }
            // The file is read twice for two uses: these names are sent to the client as the CAs
            // it may choose a certificate from, while the verify locations are what its
            // certificate is checked against.
            STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca);
            if (names == nullptr || SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1) {
                // The list is still ours here, and null is accepted. After
                // SSL_CTX_set_client_CA_list it belongs to the context and must not be freed.
                sk_X509_NAME_pop_free(names, X509_NAME_free);
                return Refused(why,
                               Said("cannot read the client CA certificates " + std::string(ca)));
            }
            SSL_CTX_set_client_CA_list(ctx, names);
            // SSL_VERIFY_PEER alone would let in a client that sends no certificate; the second
            // flag makes that a failed handshake.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        *out = server.release();
        return 0;
    });
}

void ServerFree(zdv_tls_server* server) noexcept {
    delete server;
}

zdv_tls_slot* SlotNew() noexcept {
    // Null instead of a throw when memory runs out; the caller then goes on without resumption.
    return new (std::nothrow) zdv_tls_slot();
}

void SlotFree(zdv_tls_slot* slot) noexcept {
    delete slot;
}

int Connect(const zdv_tls_client* client, zdv_tls_transport transport, int fd, zdv_tls_slot* slot,
            zdv_tls_session** out, zdv_tls_text why) noexcept {
    return Guarded(why, [&] {
        FailInsideAt("connect");
        auto s = NewSession(client->ctx.get(), transport, fd);
        if (!s) {
            return Refused(why, Said("cannot start a TLS session"));
        }
        SSL* ssl = s->ssl.get();
        const std::string& name = client->serverName;
        const bool ip = IsIpAddress(name);
        // SNI carries host names only, so an address is left out here but still checked below.
        if (!name.empty() && !ip) {
            SSL_set_tlsext_host_name(ssl, name.c_str());
        }
        // The name is checked during the handshake, along with the chain. An address is compared
        // with the certificate's IP entries and a name with its host names; a mismatch comes back
        // as the verify result that FailureReason words with `expectedName`. An empty name sets no
        // such check.
        if (!client->insecure && !name.empty()) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            if (ip) {
                X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
            } else {
                X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
            }
        }
        if (slot != nullptr && slot->last) {
            // The SSL takes its own reference, so the slot can be refilled meanwhile. This only
            // offers the session; Resumed tells whether the server took it.
            SSL_set_session(ssl, slot->last.get());
        }
        // Kept even when the slot is still empty, because Close fills it for the next connection.
        s->slot = slot;
        s->context.client = true;
        s->context.expectedName = name;
        *out = s.release();
        return 0;
    });
}

int Accept(const zdv_tls_server* server, zdv_tls_transport transport, int fd, zdv_tls_session** out,
           zdv_tls_text why) noexcept {
    return Guarded(why, [&] {
        FailInsideAt("accept");
        auto s = NewSession(server->ctx.get(), transport, fd);
        if (!s) {
            return Refused(why, Said("cannot start a TLS session"));
        }
        // Must be set, as the default is true and Handshake chooses between SSL_connect and
        // SSL_accept by it. The slot stays null, so Close keeps no session.
        s->context.client = false;
        *out = s.release();
        return 0;
    });
}

void SessionFree(zdv_tls_session* session) noexcept {
    delete session;
}

zdv_tls_step Handshake(zdv_tls_session* s) noexcept {
    return GuardedStep(s, [s] {
        FailInsideAt("handshake");
        SSL* ssl = s->ssl.get();
        const int ret = s->context.client ? SSL_connect(ssl) : SSL_accept(ssl);
        // Only 1 is success. After WANT_READ or WANT_WRITE the same call is made again and carries
        // on where it stopped.
        return ret == 1 ? ZDV_TLS_DONE : StepOf(*s, ret);
    });
}

zdv_tls_step Read(zdv_tls_session* s, char* buffer, size_t size, size_t* done) noexcept {
    *done = 0;
    return GuardedStep(s, [&] {
        FailInsideAt("read");
        // SSL_read_ex answers 0 for whatever is not success, so 0 is what StepOf passes on. DONE
        // may bring fewer bytes than `size`; `done` has the count.
        return SSL_read_ex(s->ssl.get(), buffer, size, done) == 1 ? ZDV_TLS_DONE : StepOf(*s, 0);
    });
}

zdv_tls_step Write(zdv_tls_session* s, const char* data, size_t size, size_t* done) noexcept {
    *done = 0;
    return GuardedStep(s, [&] {
        FailInsideAt("write");
        // A record holds at most 16,384 bytes, so a write of 20,000 can end DONE with `done` at
        // 16,384, and the caller sends the other 3,616 itself. After a WANT answer the same bytes
        // must be offered again.
        return SSL_write_ex(s->ssl.get(), data, size, done) == 1 ? ZDV_TLS_DONE : StepOf(*s, 0);
    });
}

void Close(zdv_tls_session* s) noexcept {
    // A second call does nothing, so close_notify is not sent twice.
    if (s->closed) {
        return;
    }
    s->closed = true;
    SSL* ssl = s->ssl.get();
    // The session is taken now and not after the handshake, because TLS 1.3 tickets arrive later,
    // while the client reads.
    if (s->slot != nullptr) {
        SSL_SESSION* kept = SSL_get1_session(ssl);
        if (kept != nullptr && SSL_SESSION_is_resumable(kept) == 1) {
            // SSL_get1_session gave us a reference, which passes to the slot and releases the one
            // it held. A session that cannot be resumed leaves the slot's earlier one in place.
            s->slot->last.reset(kept);
        } else {
            SSL_SESSION_free(kept);
        }
    }
    // OpenSSL forbids SSL_shutdown after a fatal error, and before the handshake is done it would
    // only fail. One call sends our close_notify without waiting for the peer's.
    if (SSL_is_init_finished(ssl) == 1 && !s->failed) {
        (void)SSL_shutdown(ssl);
    }
    ERR_clear_error();
}

size_t Feed(zdv_tls_session* s, const char* data, size_t size) noexcept {
    if (!s->outside || size == 0) {
        return 0;
    }
    // BIO lengths are int, hence the cap. The pair takes what fits: of 70,000 bytes fed into an
    // empty 65,536-byte buffer it takes 65,536, and the caller feeds the other 4,464 after a step
    // has read some. A full buffer gives 0.
    const int n =
        BIO_write(s->outside.get(), data, static_cast<int>(size < INT_MAX ? size : INT_MAX));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Nothing can be fed after this; bytes already fed are still read first.
void FeedEnd(zdv_tls_session* s) noexcept {
    if (s->outside) {
        (void)BIO_shutdown_wr(s->outside.get());  // the session reads an end once it has read all
    }
}

size_t Drain(zdv_tls_session* s, char* buffer, size_t size) noexcept {
    if (!s->outside || size == 0) {
        return 0;
    }
    // One call may not empty the buffer; Pending tells what is left.
    const int n =
        BIO_read(s->outside.get(), buffer, static_cast<int>(size < INT_MAX ? size : INT_MAX));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t Pending(const zdv_tls_session* s) noexcept {
    return s->outside ? BIO_ctrl_pending(s->outside.get()) : 0;
}

void Failure(const zdv_tls_session* s, zdv_tls_text into) noexcept {
    WriteText(into, s->reason);
}

void PeerSubject(const zdv_tls_session* s, zdv_tls_text into) noexcept {
    // Written first, so that the early return below leaves an empty text.
    WriteText(into, "");
    // Borrowed from the SSL, so it is not freed here.
    X509* peer = SSL_get0_peer_certificate(s->ssl.get());
    BIO* out = peer != nullptr ? BIO_new(BIO_s_mem()) : nullptr;
    if (out == nullptr) {
        return;
    }
    // Without the ESC_MSB flag, bytes above 127 are written as they are and not as backslash
    // escapes, which keeps UTF-8 names readable.
    X509_NAME_print_ex(out, X509_get_subject_name(peer), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // `data` points into the BIO's own memory and has no closing zero, so it is copied by length
    // and before BIO_free.
    WriteText(into, std::string_view(data, static_cast<std::size_t>(size > 0 ? size : 0)));
    BIO_free(out);
}

void Protocol(const zdv_tls_session* s, zdv_tls_text into) noexcept {
    WriteText(into, SSL_get_version(s->ssl.get()));
}

int AskedForMissingCertificate(const zdv_tls_session* s) noexcept {
    return s->context.askedForCert ? 1 : 0;
}

int Resumed(const zdv_tls_session* s) noexcept {
    return SSL_session_reused(s->ssl.get()) == 1 ? 1 : 0;
}

// Filled by position, so the order must be that of the struct in module.h. Failure, PeerSubject
// and Protocol share one signature: swapping them would compile and answer the wrong text.
constexpr zdv_tls_module kModule = {
    ZDV_TLS_INTERFACE_VERSION,
    sizeof(zdv_tls_module),
    ClientNew,
    ClientFree,
    ServerNew,
    ServerFree,
    SlotNew,
    SlotFree,
    Connect,
    Accept,
    SessionFree,
    Handshake,
    Read,
    Write,
    Close,
    Feed,
    FeedEnd,
    Drain,
    Pending,
    Failure,
    PeerSubject,
    Protocol,
    AskedForMissingCertificate,
    Resumed,
};

}  // namespace
}  // namespace zdv::tls

// The loader finds this function by its plain C name. The table is a constant of the module, so
// the pointer holds as long as the module stays loaded and is not freed.
extern "C" __attribute__((visibility("default"))) const zdv_tls_module* zdv_tls_entry() {
    return &zdv::tls::kModule;
}
