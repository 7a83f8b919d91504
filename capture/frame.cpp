/*
 * Takes a captured frame apart from the outside in, down to its TCP segment. LinkPayload drops the
 * link header and settles the IP version, Ipv4 or Ipv6 checks that header and hands on the TCP
 * bytes, and ReadFrame reads the rest and works out how much payload the capture left out. The
 * layers pass on spans of the caller's frame, so the segment's payload lasts only as long as those
 * bytes. The first layer that cannot go on returns its reason, by which time `out` may be partly
 * filled.
 */
#include "capture/frame.h"

#include <arpa/inet.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <cstring>

namespace zdv::capture {
namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint8_t kProtoTcp = 6;

std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// The bytes after the link header and what they are; `skip` set when there is no IP in them.
struct Network {
    std::span<const std::uint8_t> bytes;
    bool v6 = false;
    FrameSkip skip = FrameSkip::None;
};

Network ByEtherType(std::uint16_t type, std::span<const std::uint8_t> rest) {
    if (type == kEtherIpv4) {
        return {rest, false};
    }
    if (type == kEtherIpv6) {
        return {rest, true};
    }
    return {{}, false, FrameSkip::NotIp};
}

// Raw IP: the version nibble says which.
Network ByVersion(std::span<const std::uint8_t> rest) {
    if (rest.empty()) {
        return {{}, false, FrameSkip::CutHeaders};
    }
    const int version = rest[0] >> 4;
    if (version == 4 || version == 6) {
        return {rest, version == 6};
    }
    return {{}, false, FrameSkip::NotIp};
}

// The type field follows two 6-byte addresses, at 12. A tag takes 4 bytes and the next type
// follows it, so with one tag the IP type is at 16 and the packet at 18. A frame that ends among
// its tags is cut short.
Network Ethernet(std::span<const std::uint8_t> f) {
    std::size_t at = 12;
    // 802.1Q, 802.1ad and the older QinQ tag, stacked as deep as the frame goes.
    while (at + 2 <= f.size()) {
        const std::uint16_t type = Be16(&f[at]);
        if (type != 0x8100 && type != 0x88A8 && type != 0x9100) {
            return ByEtherType(type, f.subspan(at + 2));
        }
        at += 4;
    }
    return {{}, false, FrameSkip::CutHeaders};
}

// DLT_NULL and DLT_LOOP: a 4-byte address family, in the capturing host's byte order (NULL) or
// network order (LOOP). The families of IPv6 differ between systems.
Network Loopback(std::span<const std::uint8_t> f) {
    if (f.size() < 4) {
        return {{}, false, FrameSkip::CutHeaders};
    }
    std::uint32_t family = 0;
    // Copied out because the frame's bytes may not be aligned for a 32-bit read. Trying the value
    // both ways round suits either host order: 00 00 00 02 loads as 0x02000000 on a little-endian
    // machine, and its swap is 2.
    std::memcpy(&family, f.data(), 4);
    const std::uint32_t swapped = __builtin_bswap32(family);
    const auto is = [&](std::uint32_t v) { return family == v || swapped == v; };
    if (is(2)) {
        return {f.subspan(4), false};
    }
    if (is(10) || is(24) || is(28) || is(30)) {
        return {f.subspan(4), true};
    }
    return {{}, false, FrameSkip::NotIp};
}

Network LinkPayload(int linkType, std::span<const std::uint8_t> f) {
    switch (linkType) {
        case DLT_EN10MB:
            return Ethernet(f);
        case DLT_LINUX_SLL:
            return f.size() < 16 ? Network{{}, false, FrameSkip::CutHeaders}
                                 : ByEtherType(Be16(&f[14]), f.subspan(16));
        // Here the protocol comes first in a 20-byte header; in the 16-byte one above it is the
        // last two bytes.
        case DLT_LINUX_SLL2:
            return f.size() < 20 ? Network{{}, false, FrameSkip::CutHeaders}
                                 : ByEtherType(Be16(f.data()), f.subspan(20));
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6:
            return ByVersion(f);
        case DLT_NULL:
        case DLT_LOOP:
            return Loopback(f);
        default:
            return {{}, false, FrameSkip::NotIp};
    }
}

// The IP header read into `out`'s addresses; the TCP bytes, or why not.
FrameSkip Ipv4(std::span<const std::uint8_t> ip, Segment& out, std::span<const std::uint8_t>& tcp) {
    if (ip.size() < 20) {
        return FrameSkip::CutHeaders;
    }
    const std::size_t headerBytes = std::size_t{ip[0] & 0x0Fu} * 4;
    const std::size_t total = Be16(&ip[2]);
    if ((ip[0] >> 4) != 4 || headerBytes < 20 || total < headerBytes) {
        return FrameSkip::BadHeaders;
    }
    // The mask leaves out the don't-fragment bit (0x4000), so a whole packet with it set passes. A
    // first fragment is refused too, by its more-fragments bit (0x2000), even when it holds the
    // TCP header.
    if ((Be16(&ip[6]) & 0x3FFF) != 0) {  // more fragments, or an offset
        return FrameSkip::Fragment;
    }
    if (ip[9] != kProtoTcp) {
        return FrameSkip::NotTcp;
    }
    if (ip.size() < headerBytes) {
        return FrameSkip::CutHeaders;
    }
    out.from.v6 = out.to.v6 = false;
    // Only the first four address bytes are written. Endpoint's comparison covers all sixteen, so
    // two IPv4 ends match only when the other twelve agree, as they do in a fresh Segment.
    std::copy_n(&ip[12], 4, out.from.address.begin());
    std::copy_n(&ip[16], 4, out.to.address.begin());
    // Ethernet pads short frames: the IP length says where the segment ends.
    tcp = ip.subspan(headerBytes, std::min(ip.size(), total) - headerBytes);
    return FrameSkip::None;
}

FrameSkip Ipv6(std::span<const std::uint8_t> ip, Segment& out, std::span<const std::uint8_t>& tcp) {
    if (ip.size() < 40) {
        return FrameSkip::CutHeaders;
    }
    if ((ip[0] >> 4) != 6) {
        return FrameSkip::BadHeaders;
    }
    // The shorter of the bytes captured and the packet's own length, which counts what follows the
    // fixed 40 bytes; link padding is thus left off.
    const std::size_t end = std::min(ip.size(), std::size_t{40} + Be16(&ip[4]));
    std::uint8_t next = ip[6];
    std::size_t at = 40;
    // Hop-by-hop, routing and destination options go before the segment; a fragment header
    // means a fragment.
    while (next == 0 || next == 43 || next == 60 || next == 44) {
        if (next == 44) {
            return FrameSkip::Fragment;
        }
        // An extension header is at least 8 bytes, so once these are there its next-type and
        // length bytes can be read.
        if (at + 8 > end) {
            return FrameSkip::CutHeaders;
        }
        next = ip[at];
        // The length byte counts 8-byte units beyond the first: 0 moves on 8 bytes, 2 moves on 24.
        // This may pass `end`; the check above or the one after the loop catches it.
        at += (std::size_t{ip[at + 1]} + 1) * 8;
    }
    if (next != kProtoTcp) {
        return FrameSkip::NotTcp;
    }
    // Without this, `end - at` below would wrap round to a huge size.
    if (at > end) {
        return FrameSkip::CutHeaders;
    }
    out.from.v6 = out.to.v6 = true;
    std::copy_n(&ip[8], 16, out.from.address.begin());
    std::copy_n(&ip[24], 16, out.to.address.begin());
    tcp = ip.subspan(at, end - at);
    return FrameSkip::None;
}

}  // namespace

// inet_ntop reads 4 or 16 bytes by family. The buffer starts zeroed, so a failed conversion gives
// an empty string.
std::string Endpoint::AddressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    return text;
}

std::string Endpoint::Text() const {
    const std::string a = AddressText();
    return (v6 ? "[" + a + "]" : a) + ":" + std::to_string(port);
}

// Keep this list the same as LinkPayload's: a type accepted only here would have its frames
// skipped as not IP.
bool LinkTypeRead(int linkType) {
    switch (linkType) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6:
        case DLT_NULL:
        case DLT_LOOP:
            return true;
        default:
            return false;
    }
}

FrameSkip ReadFrame(int linkType, std::span<const std::uint8_t> frame, std::uint32_t wireLength,
                    Segment& out) {
    const Network net = LinkPayload(linkType, frame);
    if (net.skip != FrameSkip::None) {
        return net.skip;
    }
    std::span<const std::uint8_t> tcp;
    const FrameSkip ip = net.v6 ? Ipv6(net.bytes, out, tcp) : Ipv4(net.bytes, out, tcp);
    if (ip != FrameSkip::None) {
        return ip;
    }
    if (tcp.size() < 20) {
        return FrameSkip::CutHeaders;
    }
    // The high nibble counts 4-byte words: 0x80 gives 32, the 20 fixed bytes and 12 of options.
    const std::size_t headerBytes = static_cast<std::size_t>(tcp[12] >> 4) * 4;
    if (headerBytes < 20) {
        return FrameSkip::BadHeaders;
    }
    if (tcp.size() < headerBytes) {
        return FrameSkip::CutHeaders;
    }
    out.from.port = Be16(tcp.data());
    out.to.port = Be16(&tcp[2]);
    out.seq = Be32(&tcp[4]);
    out.ack = Be32(&tcp[8]);
    out.flags = tcp[13];
    out.payload = tcp.subspan(headerBytes);
    // What the snap length cut: the segment's bytes on the wire beyond those captured. Whatever
    // the link added after the IP packet (Ethernet's padding) is not the segment's.
    out.missing = 0;
    if (wireLength > frame.size()) {
        const auto linkBytes = static_cast<std::size_t>(net.bytes.data() - frame.data());
        const std::size_t ipBytes = wireLength > linkBytes ? wireLength - linkBytes : 0;
        std::size_t ipTotal = ipBytes;
        if (!net.v6 && net.bytes.size() >= 4) {
            ipTotal = std::min<std::size_t>(ipBytes, Be16(&net.bytes[2]));
        } else if (net.v6 && net.bytes.size() >= 6) {
            ipTotal = std::min<std::size_t>(ipBytes, std::size_t{40} + Be16(&net.bytes[4]));
        }
        const auto payloadStart = static_cast<std::size_t>(out.payload.data() - net.bytes.data());
        // Take a 1514-byte Ethernet frame captured to 96 bytes, without options: 14 link bytes
        // leave 1500 of IP, whose headers take 40, so 1460 payload bytes were sent; 96 - 54 = 42
        // were captured and 1418 are missing.
        const std::size_t wirePayload = ipTotal > payloadStart ? ipTotal - payloadStart : 0;
        if (wirePayload > out.payload.size()) {
            out.missing = static_cast<std::uint32_t>(wirePayload - out.payload.size());
        }
    }
    return FrameSkip::None;
}

const char* SkipWords(FrameSkip skip) {
    switch (skip) {
        case FrameSkip::None:
            return "read";
        case FrameSkip::NotIp:
            return "not IP";
        case FrameSkip::NotTcp:
            return "not TCP";
        case FrameSkip::Fragment:
            return "an IP fragment";
        case FrameSkip::CutHeaders:
            return "its headers are cut short";
        case FrameSkip::BadHeaders:
            return "its headers cannot be read";
    }
    return "?";
}

}  // namespace zdv::capture
