// The TLS module: OpenSSL 3 behind the interfaces of tls/tls.h.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "tls/failure_reason.h"
#include "tls/socket_bio.h"
#include "tls/tls.h"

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
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

int ProtocolOf(Version v) {
    return v == Version::V1_3 ? TLS1_3_VERSION : TLS1_2_VERSION;
}

// What OpenSSL last said, for a file or setting it would not take.
std::string Said(const std::string& what) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return what + (reason != nullptr ? std::string(": ") + reason : std::string());
}

bool IsIpAddress(const std::string& name) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

class Slot final : public ResumeSlot {
  public:
    SessionPtr last;
};

class OpenSslSession final : public Session {
  public:
    OpenSslSession(SslPtr ssl, bool client, Slot* slot, std::string expectedName)
        : m_ssl(std::move(ssl)), m_slot(slot) {
        m_context.client = client;
        m_context.expectedName = std::move(expectedName);
        SSL_set_app_data(m_ssl.get(), this);
    }

    Step Handshake() override {
        const int ret = m_context.client ? SSL_connect(m_ssl.get()) : SSL_accept(m_ssl.get());
        return ret == 1 ? Step::Done : StepOf(ret);
    }

    Io Read(char* buffer, std::size_t size) override {
        std::size_t n = 0;
        if (SSL_read_ex(m_ssl.get(), buffer, size, &n) == 1) {
            return {Step::Done, n};
        }
        return {StepOf(0), 0};
    }

    Io Write(const char* data, std::size_t size) override {
        std::size_t n = 0;
        if (SSL_write_ex(m_ssl.get(), data, size, &n) == 1) {
            return {Step::Done, n};
        }
        return {StepOf(0), 0};
    }

    void Close() override {
        if (m_closed) {
            return;
        }
        m_closed = true;
        if (m_slot != nullptr) {
            SSL_SESSION* kept = SSL_get1_session(m_ssl.get());
            if (kept != nullptr && SSL_SESSION_is_resumable(kept) == 1) {
                m_slot->last.reset(kept);
            } else {
                SSL_SESSION_free(kept);
            }
        }
        if (SSL_is_init_finished(m_ssl.get()) == 1 && !m_failed) {
            (void)SSL_shutdown(m_ssl.get());
        }
        ERR_clear_error();
    }

    std::string FailureReason() const override { return m_reason; }

    std::string PeerSubject() const override {
        X509* peer = SSL_get0_peer_certificate(m_ssl.get());
        if (peer == nullptr) {
            return {};
        }
        BIO* out = BIO_new(BIO_s_mem());
        X509_NAME_print_ex(out, X509_get_subject_name(peer), 0,
                           XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        std::string subject(data, static_cast<std::size_t>(size > 0 ? size : 0));
        BIO_free(out);
        return subject;
    }

    std::string ProtocolVersion() const override { return SSL_get_version(m_ssl.get()); }
    bool Resumed() const override { return SSL_session_reused(m_ssl.get()) == 1; }
    bool AskedForMissingCertificate() const override { return m_context.askedForCert; }

    // The client certificate callback's note: the server asked, and this client has none.
    void AskedForCertificate() { m_context.askedForCert = true; }

  private:
    Step StepOf(int ret) {
        const int error = SSL_get_error(m_ssl.get(), ret);
        switch (error) {
            case SSL_ERROR_WANT_READ:
                return Step::WantRead;
            case SSL_ERROR_WANT_WRITE:
                return Step::WantWrite;
            case SSL_ERROR_ZERO_RETURN:
                return Step::Closed;
            default:
                break;
        }
        // An end without close_notify after the handshake is an end all the same.
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 &&
            SSL_is_init_finished(m_ssl.get()) == 1 && !m_context.askedForCert) {
            return Step::Closed;
        }
        m_failed = true;
        m_reason = tls::FailureReason(m_ssl.get(), error, m_context);
        return Step::Failed;
    }

    SslPtr m_ssl;
    Slot* const m_slot;
    FailureContext m_context;
    std::string m_reason;
    bool m_failed = false;
    bool m_closed = false;
};

// Called when the server asks for a certificate the context has none of.
int NoClientCertificate(SSL* ssl, X509** /*cert*/, EVP_PKEY** /*key*/) {
    if (auto* session = static_cast<OpenSslSession*>(SSL_get_app_data(ssl))) {
        session->AskedForCertificate();
    }
    return 0;
}

// Attaches a fresh session to `fd` through the MSG_NOSIGNAL BIO.
SslPtr NewSsl(SSL_CTX* ctx, int fd) {
    SslPtr ssl(SSL_new(ctx));
    BIO* bio = ssl ? NewSocketBio(fd) : nullptr;
    if (bio == nullptr) {
        return nullptr;
    }
    SSL_set_bio(ssl.get(), bio, bio);
    return ssl;
}

class OpenSslClient final : public ClientContext {
  public:
    OpenSslClient(CtxPtr ctx, ClientSettings settings)
        : m_ctx(std::move(ctx)), m_settings(std::move(settings)) {}

    std::unique_ptr<Session> Connect(int fd, ResumeSlot* slot) const override {
        SslPtr ssl = NewSsl(m_ctx.get(), fd);
        if (!ssl) {
            return nullptr;
        }
        const std::string& name = m_settings.serverName;
        const bool ip = IsIpAddress(name);
        if (!name.empty() && !ip) {
            SSL_set_tlsext_host_name(ssl.get(), name.c_str());
        }
        if (!m_settings.insecure && !name.empty()) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
            if (ip) {
                X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
            } else {
                X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
            }
        }
        // Every slot is one of ours: NewResumeSlot makes them.
        auto* own = m_settings.resume ? static_cast<Slot*>(slot) : nullptr;
        if (own != nullptr && own->last) {
            SSL_set_session(ssl.get(), own->last.get());
        }
        return std::make_unique<OpenSslSession>(std::move(ssl), true, own, name);
    }

    std::unique_ptr<ResumeSlot> NewResumeSlot() const override { return std::make_unique<Slot>(); }
    bool Resumes() const override { return m_settings.resume; }

  private:
    CtxPtr m_ctx;
    ClientSettings m_settings;
};

class OpenSslServer final : public ServerContext {
  public:
    OpenSslServer(CtxPtr ctx, bool required) : m_ctx(std::move(ctx)), m_requires(required) {}

    std::unique_ptr<Session> Accept(int fd) const override {
        SslPtr ssl = NewSsl(m_ctx.get(), fd);
        if (!ssl) {
            return nullptr;
        }
        return std::make_unique<OpenSslSession>(std::move(ssl), false, nullptr, std::string());
    }
    bool RequiresClientCertificate() const override { return m_requires; }

  private:
    CtxPtr m_ctx;
    bool m_requires;
};

// A certificate chain and its key, checked to belong together.
Expected<Done, std::string> UseCertificate(SSL_CTX* ctx, const std::string& cert,
                                           const std::string& key) {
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

CtxPtr NewContext(const SSL_METHOD* method, Version minVersion) {
    CtxPtr ctx(SSL_CTX_new(method));
    if (ctx) {
        SSL_CTX_set_min_proto_version(ctx.get(), ProtocolOf(minVersion));
        SSL_CTX_set_mode(ctx.get(),
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A flight of records in one receive, not two per record (its header, then its body).
        SSL_CTX_set_read_ahead(ctx.get(), 1);
    }
    return ctx;
}

class OpenSslProvider final : public Provider {
  public:
    Expected<std::unique_ptr<ClientContext>, std::string> Client(
        const ClientSettings& settings) const override {
        CtxPtr ctx = NewContext(TLS_client_method(), settings.minVersion);
        if (!ctx) {
            return Unexpected{Said("cannot make a TLS client context")};
        }
        if (!settings.insecure) {
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
            const bool loaded = settings.caFile.empty()
                                    ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                                    : SSL_CTX_load_verify_locations(
                                          ctx.get(), settings.caFile.c_str(), nullptr) == 1;
            if (!loaded) {
                return Unexpected{Said(
                    "cannot read the CA certificates " +
                    (settings.caFile.empty() ? std::string("of the system") : settings.caFile))};
            }
        }
        if (!settings.certFile.empty()) {
            if (auto used = UseCertificate(ctx.get(), settings.certFile, settings.keyFile); !used) {
                return Unexpected{used.error()};
            }
        } else {
            SSL_CTX_set_client_cert_cb(ctx.get(), NoClientCertificate);
        }
        // Sessions are kept by each connection's slot, not in a shared cache.
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
        return std::unique_ptr<ClientContext>(
            std::make_unique<OpenSslClient>(std::move(ctx), settings));
    }

    Expected<std::unique_ptr<ServerContext>, std::string> Server(
        const ServerSettings& settings) const override {
        CtxPtr ctx = NewContext(TLS_server_method(), settings.minVersion);
        if (!ctx) {
            return Unexpected{Said("cannot make a TLS server context")};
        }
        if (auto used = UseCertificate(ctx.get(), settings.certFile, settings.keyFile); !used) {
            return Unexpected{used.error()};
        }
        // Resumption with verified clients needs a context id; one ticket per handshake is enough
        // for a client that resumes, and costs the others less.
        static const unsigned char kIdContext[] = "zdv-standin";
        SSL_CTX_set_session_id_context(ctx.get(), kIdContext, sizeof kIdContext - 1);
        SSL_CTX_set_num_tickets(ctx.get(), 1);
        const bool required = !settings.clientCaFile.empty();
        if (required) {
            const char* ca = settings.clientCaFile.c_str();
            STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca);
            if (names == nullptr || SSL_CTX_load_verify_locations(ctx.get(), ca, nullptr) != 1) {
                sk_X509_NAME_pop_free(names, X509_NAME_free);
                return Unexpected{
                    Said("cannot read the client CA certificates " + settings.clientCaFile)};
            }
            SSL_CTX_set_client_CA_list(ctx.get(), names);
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               nullptr);
        }
        return std::unique_ptr<ServerContext>(
            std::make_unique<OpenSslServer>(std::move(ctx), required));
    }
};

}  // namespace
}  // namespace zdv::tls

extern "C" __attribute__((visibility("default"))) const zdv::tls::Provider* zdv_tls_provider() {
    static const zdv::tls::OpenSslProvider provider;
    return &provider;
}
