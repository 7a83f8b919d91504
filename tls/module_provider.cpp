/*
 * Wraps the C function table of the TLS module in the program's C++ interfaces. The provider makes
 * client and server contexts, these make sessions and resume slots, and each wrapper owns one
 * module object and gives it back through the same table. Settings go in as borrowed C strings
 * valid for the call; texts come back through a fixed buffer on the caller's stack and are copied
 * into strings. A context that cannot be made is an error result, while a session that cannot be
 * made becomes an object that holds the reason. The wrappers share the table by reference, so it
 * has to outlive them.
 */
#include "tls/module_provider.h"

#include <array>
#include <string>
#include <utility>

namespace zdv::tls {
namespace {

// Room for a text from the module: a reason, a subject, a file's name in a refusal.
constexpr std::size_t kTextRoom = 1024;
using TextRoom = std::array<char, kTextRoom>;

// The first byte is zeroed so that the room reads as an empty text if the module writes nothing.
// The result points into `room`, which must stay alive through the call.
zdv_tls_text Into(TextRoom& room) {
    room[0] = '\0';
    return {room.data(), room.size()};
}

Step StepOf(zdv_tls_step step) {
    switch (step) {
        case ZDV_TLS_DONE:
            return Step::Done;
        case ZDV_TLS_WANT_READ:
            return Step::WantRead;
        case ZDV_TLS_WANT_WRITE:
            return Step::WantWrite;
        case ZDV_TLS_CLOSED:
            return Step::Closed;
        case ZDV_TLS_FAILED:
            break;
    }
    // A number outside the enum also lands here, so an unknown answer counts as a failure and not
    // as progress.
    return Step::Failed;
}

zdv_tls_version VersionOf(Version v) {
    return v == Version::V1_3 ? ZDV_TLS_1_3 : ZDV_TLS_1_2;
}

// The pointer borrows from `s` and holds only while that string lives unchanged. Empty becomes
// null, which the table takes as "none".
const char* TextOf(const std::string& s) {
    return s.empty() ? nullptr : s.c_str();
}

// Sole owner of the module's slot, hence not copyable: two owners would free it twice.
class ModuleSlot final : public ResumeSlot {
  public:
    ModuleSlot(const zdv_tls_module& module, zdv_tls_slot* slot) : m_module(module), m_slot(slot) {}
    ~ModuleSlot() override {
        if (m_slot != nullptr) {
            m_module.slot_free(m_slot);
        }
    }
    ModuleSlot(const ModuleSlot&) = delete;
    ModuleSlot& operator=(const ModuleSlot&) = delete;

    zdv_tls_slot* Get() const { return m_slot; }

  private:
    const zdv_tls_module& m_module;
    zdv_tls_slot* const m_slot;  // none when the module could not make one: nothing resumes
};

// A session of the module's; or, when it could not make one, a session whose every step fails
// with the module's reason.
class ModuleSession final : public Session {
  public:
    ModuleSession(const zdv_tls_module& module, zdv_tls_session* session, std::string why)
        : m_module(module), m_session(session), m_why(std::move(why)) {}
    ~ModuleSession() override {
        if (m_session != nullptr) {
            m_module.session_free(m_session);
        }
    }
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    Step Handshake() override {
        // The null test comes first here and in the calls below, because the module's functions
        // use the session pointer without testing it.
        return m_session != nullptr ? StepOf(m_module.handshake(m_session)) : Step::Failed;
    }
    Io Read(char* buffer, std::size_t size) override {
        if (m_session == nullptr) {
            return {};
        }
        std::size_t done = 0;
        const Step step = StepOf(m_module.read(m_session, buffer, size, &done));
        return {step, done};
    }
    Io Write(const char* data, std::size_t size) override {
        if (m_session == nullptr) {
            return {};
        }
        std::size_t done = 0;
        const Step step = StepOf(m_module.write(m_session, data, size, &done));
        return {step, done};
    }
    void Close() override {
        if (m_session != nullptr) {
            m_module.close(m_session);
        }
    }
    std::string FailureReason() const override {
        return m_session != nullptr ? Text(m_module.failure) : m_why;
    }
    std::string PeerSubject() const override { return Text(m_module.peer_subject); }
    std::string ProtocolVersion() const override { return Text(m_module.protocol); }
    bool AskedForMissingCertificate() const override {
        return m_session != nullptr && m_module.asked_for_missing_certificate(m_session) != 0;
    }
    bool Resumed() const override {
        return m_session != nullptr && m_module.resumed(m_session) != 0;
    }
    std::size_t Feed(const char* data, std::size_t size) override {
        return m_session != nullptr ? m_module.feed(m_session, data, size) : 0;
    }
    void FeedEnd() override {
        if (m_session != nullptr) {
            m_module.feed_end(m_session);
        }
    }
    std::size_t Drain(char* buffer, std::size_t size) override {
        return m_session != nullptr ? m_module.drain(m_session, buffer, size) : 0;
    }
    std::size_t Pending() const override {
        return m_session != nullptr ? m_module.pending(m_session) : 0;
    }

  private:
    using Query = void (*)(const zdv_tls_session*, zdv_tls_text);
    // Takes the table's function as a pointer, so the null test, the buffer and the copy are
    // written once for the three text queries. With 1024 bytes of room, at most 1023 bytes of text
    // arrive; a longer one is cut.
    std::string Text(Query query) const {
        if (m_session == nullptr) {
            return {};
        }
        TextRoom room;
        query(m_session, Into(room));
        // Builds the string up to the first zero byte, before `room` goes out of scope.
        return room.data();
    }

    const zdv_tls_module& m_module;
    zdv_tls_session* const m_session;
    const std::string m_why;
};

// A session just made by the module (`status` 0), or the failed one standing for it.
std::unique_ptr<Session> Made(const zdv_tls_module& module, int status, zdv_tls_session* session,
                              TextRoom& why) {
    if (status != 0) {
        // The object returned below holds no session, so one handed over along with a failure has
        // to be freed here or it would leak.
        if (session != nullptr) {
            module.session_free(session);
        }
        return std::make_unique<ModuleSession>(module, nullptr, why.data());
    }
    return std::make_unique<ModuleSession>(module, session, std::string());
}

class ModuleClient final : public ClientContext {
  public:
    // `client` must not be null, as the destructor frees it untested; ModuleProvider::Client
    // checks this before it gets here.
    ModuleClient(const zdv_tls_module& module, zdv_tls_client* client, bool resume)
        : m_module(module), m_client(client), m_resume(resume) {}
    ~ModuleClient() override { m_module.client_free(m_client); }
    ModuleClient(const ModuleClient&) = delete;
    ModuleClient& operator=(const ModuleClient&) = delete;

    std::unique_ptr<Session> Connect(int fd, ResumeSlot* slot) const override {
        return Open(ZDV_TLS_SOCKET, fd, slot);
    }
    std::unique_ptr<Session> ConnectInMemory(ResumeSlot* slot) const override {
        // The descriptor is not read for the memory transport; -1 only fills the argument.
        return Open(ZDV_TLS_MEMORY, -1, slot);
    }
    std::unique_ptr<ResumeSlot> NewResumeSlot() const override {
        // The module may answer null; ModuleSlot carries that, and connections through it simply
        // start afresh.
        return std::make_unique<ModuleSlot>(m_module, m_module.slot_new());
    }
    bool Resumes() const override { return m_resume; }

  private:
    // The cast is unchecked, so a slot of any other class must not be passed in. With resumption
    // off the caller's slot is ignored. The module's session keeps the slot pointer and writes to
    // it on Close, so the slot must live at least until then.
    std::unique_ptr<Session> Open(zdv_tls_transport transport, int fd, ResumeSlot* slot) const {
        // Every slot is one of ours: NewResumeSlot makes them.
        const auto* own = m_resume ? static_cast<const ModuleSlot*>(slot) : nullptr;
        // Starts as null because Made looks at it even when the call failed.
        zdv_tls_session* session = nullptr;
        TextRoom why;
        const int status = m_module.connect(
            m_client, transport, fd, own != nullptr ? own->Get() : nullptr, &session, Into(why));
        return Made(m_module, status, session, why);
    }

    const zdv_tls_module& m_module;
    zdv_tls_client* const m_client;
    const bool m_resume;
};

class ModuleServer final : public ServerContext {
  public:
    // As with the client, `server` must not be null.
    ModuleServer(const zdv_tls_module& module, zdv_tls_server* server, bool required)
        : m_module(module), m_server(server), m_requires(required) {}
    ~ModuleServer() override { m_module.server_free(m_server); }
    ModuleServer(const ModuleServer&) = delete;
    ModuleServer& operator=(const ModuleServer&) = delete;

    std::unique_ptr<Session> Accept(int fd) const override { return Open(ZDV_TLS_SOCKET, fd); }
    std::unique_ptr<Session> AcceptInMemory() const override { return Open(ZDV_TLS_MEMORY, -1); }
    bool RequiresClientCertificate() const override { return m_requires; }

  private:
    std::unique_ptr<Session> Open(zdv_tls_transport transport, int fd) const {
        zdv_tls_session* session = nullptr;
        TextRoom why;
        const int status = m_module.accept(m_server, transport, fd, &session, Into(why));
        return Made(m_module, status, session, why);
    }

    const zdv_tls_module& m_module;
    zdv_tls_server* const m_server;
    const bool m_requires;
};

class ModuleProvider final : public Provider {
  public:
    explicit ModuleProvider(const zdv_tls_module& module) : m_module(module) {}

    Expected<std::unique_ptr<ClientContext>, std::string> Client(
        const ClientSettings& settings) const override {
        // The fields are filled by position and four of them are plain strings: a changed order in
        // module.h would still compile and mix up the files.
        const zdv_tls_client_settings plain{
            TextOf(settings.caFile),  TextOf(settings.serverName), TextOf(settings.certFile),
            TextOf(settings.keyFile), settings.insecure ? 1 : 0,   VersionOf(settings.minVersion)};
        zdv_tls_client* client = nullptr;
        TextRoom why;
        // Both tests are needed: a nonzero status brings the reason in `why`, and a null client
        // must not reach ModuleClient.
        if (m_module.client_new(&plain, &client, Into(why)) != 0 || client == nullptr) {
            return Unexpected{std::string(why.data())};
        }
        return std::unique_ptr<ClientContext>(
            std::make_unique<ModuleClient>(m_module, client, settings.resume));
    }

    Expected<std::unique_ptr<ServerContext>, std::string> Server(
        const ServerSettings& settings) const override {
        const zdv_tls_server_settings plain{TextOf(settings.certFile), TextOf(settings.keyFile),
                                            TextOf(settings.clientCaFile),
                                            VersionOf(settings.minVersion)};
        zdv_tls_server* server = nullptr;
        TextRoom why;
        if (m_module.server_new(&plain, &server, Into(why)) != 0 || server == nullptr) {
            return Unexpected{std::string(why.data())};
        }
        // The module requires client certificates exactly when it is given a client CA file, so
        // the same test on the settings answers RequiresClientCertificate without asking it.
        return std::unique_ptr<ServerContext>(
            std::make_unique<ModuleServer>(m_module, server, !settings.clientCaFile.empty()));
    }

  private:
    const zdv_tls_module& m_module;
};

}  // namespace

// Keeps a reference to the table, not a copy, so a temporary must not be passed.
std::unique_ptr<Provider> ProviderOver(const zdv_tls_module& module) {
    return std::make_unique<ModuleProvider>(module);
}

}  // namespace zdv::tls
