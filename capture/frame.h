#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zdv::capture {

// One end of a TCP connection: an IPv4 address (in the first four bytes) or an IPv6 one, and a
// port.
struct Endpoint {
    std::array<std::uint8_t, 16> address{};
    bool v6 = false;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
    // "192.0.2.1:5500" or "[2001:db8::1]:5500", as the stand-in names a peer.
    std::string Text() const;
    // The address alone, without its port or brackets.
    std::string AddressText() const;
};

inline constexpr std::uint8_t kFin = 0x01;
inline constexpr std::uint8_t kSyn = 0x02;
inline constexpr std::uint8_t kRst = 0x04;
inline constexpr std::uint8_t kAck = 0x10;

// What a frame carried of a TCP segment; `payload` points into the frame.
struct Segment {
    Endpoint from, to;
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint8_t flags = 0;
    std::span<const std::uint8_t> payload;
    std::uint32_t missing = 0;  // payload bytes the capture's snap length left out
};

// Why a frame holds no TCP segment we can read.
enum class FrameSkip : std::uint8_t {
    None,
    NotIp,       // ARP, LLDP, another protocol of the link
    NotTcp,      // UDP, ICMP, ...
    Fragment,    // an IP fragment: this protocol's segments are never fragmented on a sane path
    CutHeaders,  // the snap length or the frame ends inside the headers
    BadHeaders,  // a header length or version that cannot be
};

// Reads the frame of link type `linkType` (a DLT_ value as libpcap gives it) down to its TCP
// segment; `wireLength` is the frame's length on the wire, beyond what was captured.
FrameSkip ReadFrame(int linkType, std::span<const std::uint8_t> frame, std::uint32_t wireLength,
                    Segment& out);

// Whether libpcap's link type is one ReadFrame reads.
bool LinkTypeRead(int linkType);

// The skip's words for the report.
const char* SkipWords(FrameSkip skip);

}  // namespace zdv::capture
