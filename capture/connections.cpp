#include "capture/connections.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "compose/protocol.h"

namespace zdv::capture {
namespace {

// What one direction may hold behind a hole, and the longest request or reply taken: the
// stand-in's own bound on a request.
constexpr std::size_t kMostHeld = kMaxRequestBytes;
constexpr std::size_t kMostBytes = kMaxRequestBytes;
// How many closed connections are remembered.
constexpr std::size_t kClosedRemembered = 4096;

// A TLS record of the handshake: content type 22, then the major version 3.
bool OpensTls(std::string_view got) {
    return got[0] == 0x16 && (got.size() < 2 || got[1] == 0x03);
}

// Whether bytes seen first on a connection whose start was not captured can only be a
// request's start: the XML declaration, or the root element, appear nowhere else in one.
bool OpensRequest(std::string_view got) {
    static const std::string root = std::string("<") + element::kData;
    return got.starts_with("<?xml") || got.starts_with(root);
}

}  // namespace

std::size_t Connections::KeyHash::operator()(const Key& k) const {
    std::uint64_t h = 1469598103934665603ULL;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
    for (const Endpoint* e : {&k.client, &k.server}) {
        std::uint64_t a = 0, b = 0;
        std::copy_n(e->address.begin(), 8, reinterpret_cast<std::uint8_t*>(&a));
        std::copy_n(e->address.begin() + 8, 8, reinterpret_cast<std::uint8_t*>(&b));
        mix(a);
        mix(b);
        mix(e->port);
    }
    return static_cast<std::size_t>(h);
}

Connections::Connections(const ServerFilter& filter, const ExchangeSink& sink, CaptureTally& tally)
    : m_filter(filter), m_sink(sink), m_tally(tally), m_closedRing(kClosedRemembered) {}

void Connections::Skip(const std::string& why, std::uint64_t frame) {
    m_tally.skipped[why].Add(frame);
}

bool Connections::ToServer(const Segment& s) const {
    if (s.to.port != m_filter.port) {
        return false;
    }
    const auto& a = m_filter.address;
    return !a || (a->v6 == s.to.v6 && a->address == s.to.address);
}

bool Connections::FromServer(const Segment& s) const {
    if (s.from.port != m_filter.port) {
        return false;
    }
    const auto& a = m_filter.address;
    return !a || (a->v6 == s.from.v6 && a->address == s.from.address);
}

Connections::Connection* Connections::Find(const Key& key) {
    const std::uint32_t* place = m_open.Find(key);
    return place ? m_pool[*place].get() : nullptr;
}

Connections::Connection& Connections::Open(const Key& key, std::uint64_t frame, bool sawStart) {
    if (m_freePlaces.empty()) {
        m_freePlaces.push_back(static_cast<std::uint32_t>(m_pool.size()));
        m_pool.push_back(std::make_unique<Connection>());
    }
    const std::uint32_t place = m_freePlaces.back();
    m_freePlaces.pop_back();
    m_open.Insert(key, place);
    Connection& c = *m_pool[place];
    // A fresh connection in the place of an old one, keeping the room its buffers had.
    std::string request = std::move(c.request), reply = std::move(c.reply);
    c = Connection{};
    c.request = std::move(request);
    c.reply = std::move(reply);
    c.request.clear();
    c.reply.clear();
    c.key = key;
    c.opened = frame;
    c.startMissing = !sawStart;
    ++m_tally.connections;
    m_tally.mostOpen = std::max<std::uint64_t>(m_tally.mostOpen, m_open.Size());
    if (!sawStart) {
        m_tally.startMissing.Add(frame);
    }
    return c;
}

void Connections::Take(const Segment& s, std::uint64_t frame, double ms) {
    const bool toServer = ToServer(s);
    if (!toServer && !FromServer(s)) {
        m_tally.otherTraffic.Add(frame);
        return;
    }
    const Key key = toServer ? Key{s.from, s.to} : Key{s.to, s.from};
    Connection* at = Find(key);
    const bool syn = (s.flags & kSyn) != 0;
    if (toServer && syn) {
        if (at != nullptr) {
            if (!at->checked && at->request.empty()) {
                return;  // the SYN again
            }
            Close(*at, false);  // the same ports once more: a new connection
        }
        m_closed.Erase(key);
        Open(key, frame, true).up.Start(s.seq + 1);
        return;
    }
    if (at == nullptr) {
        if (m_closed.Find(key) != nullptr) {
            return;  // late, after the connection's end
        }
        if (syn) {  // the SYN itself was not captured, its answer was
            Connection& c = Open(key, frame, true);
            c.up.Start(s.ack);
            c.down.Start(s.seq + 1);
            return;
        }
        if (s.payload.empty() || (s.flags & kRst) != 0) {
            return;  // an acknowledgement or the end of a connection already told
        }
        at = &Open(key, frame, false);
    }
    Connection& c = *at;
    if (syn) {
        c.down.Start(s.seq + 1);
        return;
    }
    Stream& stream = toServer ? c.up : c.down;
    if (!stream.Started()) {
        stream.Start(s.seq);
    }
    if (s.missing != 0) {
        ++m_tally.cutBySnapLength;
        Skip("a segment cut short by the snap length", frame);
        c.cut = true;
    }
    m_got.clear();
    if (!stream.Add(s.seq, s.payload, m_got, kMostHeld)) {
        Skip("more than 1 MiB waits behind a segment never captured", frame);
        c.lost = true;
        Close(c, false);
        return;
    }
    if ((s.flags & kFin) != 0) {
        stream.EndAt(s.seq + static_cast<std::uint32_t>(s.payload.size()) + s.missing);
    }
    if (!m_got.empty()) {
        toServer ? ClientBytes(c, frame, ms) : ServerBytes(c, frame, ms);
    }
    if ((s.flags & kRst) != 0) {
        Close(c, false);
        return;
    }
    // The server's side closed: its reply is all there is (the client's last acknowledgements
    // find no connection and are let go).
    if (c.down.Ended()) {
        Close(c, true);
    }
}

void Connections::ClientBytes(Connection& c, std::uint64_t frame, double ms) {
    std::string_view got(m_got);
    if (!c.checked) {
        c.checked = true;
        if (OpensTls(got)) {
            c.tls = true;
            ++m_tally.tlsConnections;
            Skip("TLS: cannot be read without its keys", c.opened);
        } else if (c.startMissing && !OpensRequest(got)) {
            c.dropUntilZero = true;
        }
    }
    if (c.tls || c.lost) {
        return;
    }
    while (!got.empty()) {
        if (c.dropUntilZero) {
            const auto zero = got.find('\0');
            if (zero == std::string_view::npos) {
                return;
            }
            got.remove_prefix(zero + 1);
            c.dropUntilZero = false;
            Skip("the end of a request whose start was not captured", frame);
            continue;
        }
        if (c.phase == Phase::Reply) {
            Emit(c, false);  // the client speaks again: the reply before it has ended
        }
        const auto zero = got.find('\0');
        const std::string_view part = got.substr(0, zero);
        if (c.request.size() + part.size() > kMostBytes) {
            Skip("a request longer than 1 MiB", frame);
            c.lost = true;
            c.request.clear();
            return;
        }
        c.request.append(part);
        if (zero == std::string_view::npos) {
            return;
        }
        got.remove_prefix(zero + 1);
        c.phase = Phase::Reply;
        c.frame = frame;
        c.order = ++m_order;
        m_awaiting.push_back(true);
        c.requestMs = ms;
        c.replyMs = ms;
    }
}

void Connections::ServerBytes(Connection& c, std::uint64_t frame, double ms) {
    if (c.tls) {
        return;
    }
    if (c.phase != Phase::Reply) {
        Skip(c.startMissing && c.request.empty() && !c.dropUntilZero
                 ? "a reply whose request was not captured"
                 : "server bytes before the request's end",
             frame);
        return;
    }
    if (c.reply.size() + m_got.size() > kMostBytes) {
        Skip("a reply longer than 1 MiB", frame);
        c.replyCut = true;
        return;
    }
    if (c.cut) {
        c.replyCut = true;
    }
    c.reply.append(m_got);
    c.replyMs = ms;
}

void Connections::Emit(Connection& c, bool closed) {
    Exchange& x = m_out;
    x.client = c.key.client;
    x.server = c.key.server;
    // The exchange takes the connection's bytes; the connection takes the room the sink left.
    x.request.swap(c.request);
    x.reply.swap(c.reply);
    c.request.clear();
    c.reply.clear();
    x.requestMs = c.requestMs;
    x.replyMs = c.replyMs;
    x.frame = c.frame;
    x.replied = !x.reply.empty();
    x.replyWhole = x.replied && !c.replyCut && !c.down.Holed() && (!closed || c.down.Ended());
    if (closed && !c.down.Ended()) {
        x.replyWhole = false;
    }
    ++m_tally.exchanges;
    if (!x.replied) {
        ++m_tally.withoutReply;
    } else if (!x.replyWhole) {
        ++m_tally.replyNotWhole;
    }
    c.phase = Phase::Request;
    c.replyCut = false;
    m_awaiting[c.order - m_firstAwaiting] = false;
    while (!m_awaiting.empty() && !m_awaiting.front()) {
        m_awaiting.pop_front();
        ++m_firstAwaiting;
    }
    // Nothing earlier waits, as when connections follow each other: straight out.
    if (m_ready.empty() && c.order < FirstAwaiting()) {
        m_sink(std::move(x));
        return;
    }
    m_ready.emplace(c.order, std::move(x));
    Release();
}

std::uint64_t Connections::FirstAwaiting() const {
    return m_awaiting.empty() ? UINT64_MAX : m_firstAwaiting;
}

// Exchanges go out in the order their requests ended: one waits while a request before it still
// waits for its reply.
void Connections::Release() {
    const std::uint64_t first = FirstAwaiting();
    while (!m_ready.empty() && m_ready.begin()->first < first) {
        auto next = m_ready.extract(m_ready.begin());
        m_sink(std::move(next.mapped()));
    }
}

void Connections::Close(Connection& c, bool closed) {
    if (c.phase == Phase::Reply) {
        Emit(c, closed);
    } else if (!c.request.empty() || (c.lost && !c.tls)) {
        Skip("a request not read whole (its zero byte never came)", c.opened);
    }
    const Key key = c.key;
    m_freePlaces.push_back(*m_open.Find(key));
    m_open.Erase(key);
    RememberClosed(key);
}

void Connections::RememberClosed(const Key& key) {
    if (m_closed.Find(key) != nullptr) {
        return;
    }
    Key& slot = m_closedRing[m_closings % kClosedRemembered];
    if (m_closings >= kClosedRemembered) {
        // The oldest is forgotten, unless it was opened and closed again since.
        const std::uint64_t* when = m_closed.Find(slot);
        if (when != nullptr && *when == m_closings - kClosedRemembered) {
            m_closed.Erase(slot);
        }
    }
    m_closed.Insert(key, m_closings);
    slot = key;
    ++m_closings;
}

void Connections::Finish() {
    std::vector<Connection*> open;
    open.reserve(m_open.Size());
    for (const auto& c : m_pool) {
        if (m_open.Find(c->key) != nullptr && m_pool[*m_open.Find(c->key)] == c) {
            open.push_back(c.get());
        }
    }
    // In the order the connections opened, so that the session keeps the capture's order.
    std::sort(open.begin(), open.end(),
              [](const Connection* a, const Connection* b) { return a->opened < b->opened; });
    for (Connection* c : open) {
        Close(*c, false);
    }
}

}  // namespace zdv::capture
