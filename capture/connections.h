#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/frame.h"
#include "capture/key_table.h"
#include "capture/stream.h"

namespace zdv::capture {

// The server's connections seen so far, each put back together in both directions and cut into
// exchanges: a request is the client's bytes up to its zero byte, its reply what the server sends
// until the client's next request or the connection's end.
class Connections {
  public:
    Connections(const ServerFilter& filter, const ExchangeSink& sink, CaptureTally& tally);

    // One segment of frame `frame`, captured at `ms`.
    void Take(const Segment& s, std::uint64_t frame, double ms);
    // The capture has ended: every connection still open gives what it holds.
    void Finish();
    // Tallies a frame left out.
    void Skip(const std::string& why, std::uint64_t frame);

  private:
    struct Key {
        Endpoint client, server;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    enum class Phase : std::uint8_t { Request, Reply };
    struct Connection {
        Key key;
        Stream up, down;  // client to server, server to client
        Phase phase = Phase::Request;
        std::string request, reply;
        std::uint64_t frame = 0;   // the request's zero byte
        std::uint64_t opened = 0;  // the first frame seen
        std::uint64_t order = 0;   // the request's place among all
        double requestMs = 0, replyMs = 0;
        bool checked = false;  // its first client bytes looked at
        bool tls = false;
        bool startMissing = false;   // no SYN: the first bytes may be a request's middle
        bool dropUntilZero = false;  // the rest of a request whose start was not captured
        bool lost = false;           // a request that cannot be read whole
        bool cut = false;            // a segment cut by the snap length
        bool replyCut = false;       // the reply lost bytes (snap length, its bound)
        bool clientDone = false, serverDone = false;
    };

    bool FromServer(const Segment& s) const;
    bool ToServer(const Segment& s) const;
    Connection* Find(const Key& key);
    Connection& Open(const Key& key, std::uint64_t frame, bool sawStart);
    void ClientBytes(Connection& c, std::uint64_t frame, double ms);
    void ServerBytes(Connection& c, std::uint64_t frame, double ms);
    void Emit(Connection& c, bool closed);
    void Close(Connection& c, bool closed);
    void RememberClosed(const Key& key);
    void Release();
    std::uint64_t FirstAwaiting() const;

    const ServerFilter& m_filter;
    const ExchangeSink& m_sink;
    CaptureTally& m_tally;
    // The open connections' places in m_pool; a closed connection's place is used again, with
    // the room its buffers had.
    KeyTable<Key, std::uint32_t, KeyHash> m_open;
    std::vector<std::unique_ptr<Connection>> m_pool;
    std::vector<std::uint32_t> m_freePlaces;
    // Connections closed lately, so that a segment sent again after the end opens none: each
    // with when it closed, and the last ones in a ring, the oldest forgotten first.
    KeyTable<Key, std::uint64_t, KeyHash> m_closed;
    std::vector<Key> m_closedRing;
    std::uint64_t m_closings = 0;
    // Whether each request from m_firstAwaiting on still awaits its reply, by order.
    std::deque<bool> m_awaiting;
    std::uint64_t m_firstAwaiting = 1;
    std::map<std::uint64_t, Exchange> m_ready;  // exchanges held for the order
    std::uint64_t m_order = 0;
    std::string m_got;  // the bytes a segment put in order, reused
    Exchange m_out;     // handed to the sink, which may leave buffers in it to use again
};

}  // namespace zdv::capture
