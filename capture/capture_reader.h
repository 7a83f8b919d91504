#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "capture/frame.h"

namespace zdv::capture {

// Which connections are the server's: those to its port, and to its address when one is given.
struct ServerFilter {
    std::uint16_t port = 5500;
    std::optional<Endpoint> address;  // its port not read
};

// One request and what the server sent back on its connection.
struct Exchange {
    Endpoint client, server;
    std::string request;      // the client's bytes up to its zero byte, without it
    std::string reply;        // as it came, whatever it is
    double requestMs = 0;     // when the request's zero byte was captured, ms since the epoch
    double replyMs = 0;       // when the reply's last byte was
    std::uint64_t frame = 0;  // the frame that carried the request's zero byte, from 1
    bool replied = false;     // the server sent something back
    bool replyWhole = false;  // ...and closed its side with nothing missing
};

// Frames or connections left out for one reason: how many, and the first frames' numbers.
struct SkipCount {
    std::uint64_t count = 0;
    std::vector<std::uint64_t> frames;  // the first few

    void Add(std::uint64_t frame);
};

// What a capture held, as the import tells it.
struct CaptureTally {
    std::uint64_t frames = 0;
    std::uint64_t connections = 0;
    std::uint64_t exchanges = 0;
    std::uint64_t withoutReply = 0;
    std::uint64_t replyNotWhole = 0;    // a reply cut off, or with a segment never captured
    std::uint64_t cutBySnapLength = 0;  // segments whose bytes the snap length cut short
    std::uint64_t tlsConnections = 0;
    std::uint64_t mostOpen = 0;                // connections open at once, at the most
    std::map<std::string, SkipCount> skipped;  // why -> frames
    SkipCount startMissing;                    // connections whose handshake was not captured
    SkipCount otherTraffic;                    // frames of no connection to the server
    std::optional<std::string> fileCut;        // the file ends inside a record: libpcap's words

    // Exchanges found, every one read whole, nothing of the server's traffic left out, the file
    // whole.
    bool Whole() const;
};

// The way a capture cannot be read at all.
struct CaptureError {
    bool notCapture = false;  // neither pcap nor pcapng, or a link type not read here
    std::string words;
};

using ExchangeSink = std::function<void(Exchange&&)>;

// Whether the file's first bytes are a pcap or pcapng magic number.
bool LooksLikeCapture(const std::string& path);

// Reads the capture at `path` frame by frame, hands `sink` each exchange with the server as its
// connection closes (or the capture ends), and tallies what it took and left. Memory grows with
// the connections open at once, never with the file.
Expected<CaptureTally, CaptureError> ReadCapture(const std::string& path,
                                                 const ServerFilter& filter,
                                                 const ExchangeSink& sink);
// The same of a capture in memory.
Expected<CaptureTally, CaptureError> ReadCaptureBytes(std::span<const std::uint8_t> bytes,
                                                      const ServerFilter& filter,
                                                      const ExchangeSink& sink);

}  // namespace zdv::capture
