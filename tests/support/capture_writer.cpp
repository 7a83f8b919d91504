/*
 * Builds network captures in memory, from the inside out: a TCP segment is wrapped in an IP
 * packet, Frame puts the link header before it, and CaptureBytes adds it as a record after the
 * file header its constructor wrote. Packet fields go out high byte first through Put16 and Put32,
 * while the file's own fields use PutHost. The file header names the link type once and Add does
 * not look at the frame, so Frame and CaptureBytes must be given the same Link.
 */
#include "tests/support/capture_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zdv::test {
namespace {

// Writes the low 16 bits only, high byte first: 0x0800 becomes 08 00. Anything above 65535 loses
// its upper bits.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}
// The file's own fields, in this host's byte order (pcap and pcapng both say which by a magic).
template <typename T>
void PutHost(std::string& out, T v) {
    // The type sets the width of the field, so callers spell it out: a plain 2 would be taken as
    // an int and normally fill four bytes instead of two.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

bool IsV6(const std::string& address) {
    return address.find(':') != std::string::npos;
}

// Gives the 4 or 16 raw bytes in network order. Only numeric addresses work; a host name makes
// inet_pton return 0 and ends in the exception.
std::string Address(const std::string& text) {
    std::string bytes(IsV6(text) ? 16 : 4, '\0');
    if (inet_pton(IsV6(text) ? AF_INET6 : AF_INET, text.c_str(), bytes.data()) != 1) {
        throw std::invalid_argument("not an address: " + text);
    }
    return bytes;
}

std::string TcpBytes(const Tcp& s) {
    std::string t;
    Put16(t, s.fromPort);
    Put16(t, s.toPort);
    Put32(t, s.seq);
    Put32(t, s.ack);
    // The header length sits in the upper four bits, in words of four bytes: 5 means 20 bytes, so
    // the payload follows with no options between.
    t += static_cast<char>(5 << 4);
    t += static_cast<char>(s.flags);
    Put16(t, 65535);
    Put32(t, 0);  // checksum and urgent pointer: never read
    return t + s.payload;
}

std::string IpPacket(const Tcp& s) {
    const std::string tcp = TcpBytes(s);
    std::string ip;
    // The sender's address alone picks the IP version. `to` must be of the same family, or the
    // header gets an address of the wrong length.
    if (IsV6(s.from)) {
        Put32(ip, 6U << 28);
        Put16(ip, static_cast<std::uint32_t>(tcp.size()));
        ip += static_cast<char>(6);   // TCP
        ip += static_cast<char>(64);  // hop limit
        ip += Address(s.from) + Address(s.to);
        return ip + tcp;
    }
    ip += static_cast<char>(0x45);
    ip += '\0';
    // IPv4 counts its own 20-byte header here, while the IPv6 length above counts only what
    // follows the header. A segment without payload gives 40 here and 20 there.
    Put16(ip, static_cast<std::uint32_t>(20 + tcp.size()));
    Put32(ip, 0x4000);  // id 0, don't fragment
    ip += static_cast<char>(64);
    ip += static_cast<char>(6);
    Put16(ip, 0);
    ip += Address(s.from) + Address(s.to);
    return ip + tcp;
}

}  // namespace

std::string Frame(Link link, const Tcp& segment) {
    std::string ip = IpPacket(segment);
    const std::uint32_t etherType = IsV6(segment.from) ? 0x86DD : 0x0800;
    std::string f;
    switch (link) {
        case Link::Ethernet:
        case Link::Vlan:
            // The length is needed because the literal contains zero bytes, at which append would
            // otherwise stop. The 12 bytes are the two hardware addresses.
            f.append("\x02\0\0\0\0\x02\x02\0\0\0\0\x01", 12);
            // The tags go between the addresses and the EtherType, four bytes each, so the IP
            // packet starts at byte 22 instead of 14.
            if (link == Link::Vlan) {
                Put16(f, 0x88A8);  // an outer service tag, then a customer tag
                Put16(f, 100);
                Put16(f, 0x8100);
                Put16(f, 7);
            }
            Put16(f, etherType);
            return f + ip;
        case Link::Cooked1:
            Put16(f, 0);    // to us
            Put16(f, 772);  // ARPHRD_LOOPBACK
            Put16(f, 6);
            f.append(8, '\0');
            Put16(f, etherType);
            return f + ip;
        // Unlike the first cooked header, this one starts with the protocol and takes 20 bytes
        // instead of 16.
        case Link::Cooked2:
            Put16(f, etherType);
            Put16(f, 0);
            Put32(f, 1);  // interface index
            Put16(f, 772);
            f += '\0';  // to us
            f += static_cast<char>(6);
            f.append(8, '\0');
            return f + ip;
        case Link::Raw:
            return ip;
        case Link::Null:
            // The address family is in the capturing host's byte order, hence PutHost and not
            // Put32; 2 and 10 are Linux's numbers for IPv4 and IPv6.
            PutHost<std::uint32_t>(f, IsV6(segment.from) ? 10 : 2);
            return f + ip;
    }
    return ip;
}

Flow::Flow(std::string client, std::uint16_t clientPort, std::string server,
           std::uint16_t serverPort, std::uint32_t clientIsn, std::uint32_t serverIsn)
    : m_client(std::move(client)),
      m_server(std::move(server)),
      m_clientPort(clientPort),
      m_serverPort(serverPort),
      m_clientIsn(clientIsn),
      m_serverIsn(serverIsn) {}

Tcp Flow::Syn() const {
    return {m_client, m_server, m_clientPort, m_serverPort, m_clientIsn, 0, kTcpSyn, {}};
}

// A SYN uses up one sequence number, so with a client start of 1000 the acknowledgment is 1001.
Tcp Flow::SynAck() const {
    return {m_server,    m_client,        m_serverPort,      m_clientPort,
            m_serverIsn, m_clientIsn + 1, kTcpSyn | kTcpAck, {}};
}

// Offset 0 is the first byte after the SYN. Nothing is remembered between calls, so segments can
// be made out of order, twice or overlapping; the acknowledgment stays at the other side's first
// byte whatever was sent.
Tcp Flow::FromClient(std::uint32_t offset, std::string bytes, std::uint8_t flags) const {
    return {m_client,        m_server, m_clientPort,    m_serverPort, m_clientIsn + 1 + offset,
            m_serverIsn + 1, flags,    std::move(bytes)};
}

// Sequence numbers wrap at 32 bits: with the default server start of 4294967000, offset 294 gets
// 4294967295 and offset 295 gets 0.
Tcp Flow::FromServer(std::uint32_t offset, std::string bytes, std::uint8_t flags) const {
    return {m_server,        m_client, m_serverPort,    m_clientPort, m_serverIsn + 1 + offset,
            m_clientIsn + 1, flags,    std::move(bytes)};
}

CaptureBytes::CaptureBytes(Link link, bool pcapng, std::uint32_t snapLength)
    : m_pcapng(pcapng), m_snap(snapLength) {
    // Tagged frames share Ethernet's number because the tags are part of the Ethernet frame
    // itself.
    const std::uint16_t linkType = [link]() -> std::uint16_t {
        switch (link) {
            case Link::Ethernet:
            case Link::Vlan:
                return 1;
            case Link::Cooked1:
                return 113;
            case Link::Cooked2:
                return 276;
            case Link::Raw:
                return 101;
            case Link::Null:
                return 0;
        }
        return 1;
    }();
    if (!pcapng) {
        // This magic also stands for timestamps in microseconds, which Add relies on when it
        // splits the time.
        PutHost<std::uint32_t>(m_bytes, 0xA1B2C3D4);
        PutHost<std::uint16_t>(m_bytes, 2);
        PutHost<std::uint16_t>(m_bytes, 4);
        PutHost<std::uint32_t>(m_bytes, 0);
        PutHost<std::uint32_t>(m_bytes, 0);
        PutHost<std::uint32_t>(m_bytes, m_snap);
        PutHost<std::uint32_t>(m_bytes, linkType);
        return;
    }
    // Section header, then one interface (its timestamps in microseconds by default).
    PutHost<std::uint32_t>(m_bytes, 0x0A0D0D0A);
    // The block's whole length, this field and its repeat at the end included; both copies must
    // change if a field is added.
    PutHost<std::uint32_t>(m_bytes, 28);
    PutHost<std::uint32_t>(m_bytes, 0x1A2B3C4D);
    PutHost<std::uint16_t>(m_bytes, 1);
    PutHost<std::uint16_t>(m_bytes, 0);
    // Minus one means that the section's length is not stated, as it is not known before the
    // frames are added.
    PutHost<std::int64_t>(m_bytes, -1);
    PutHost<std::uint32_t>(m_bytes, 28);
    PutHost<std::uint32_t>(m_bytes, 1);
    PutHost<std::uint32_t>(m_bytes, 20);
    PutHost<std::uint16_t>(m_bytes, linkType);
    PutHost<std::uint16_t>(m_bytes, 0);
    PutHost<std::uint32_t>(m_bytes, m_snap);
    PutHost<std::uint32_t>(m_bytes, 20);
}

// Only appends and never looks back at m_bytes, so Take may empty it between calls.
void CaptureBytes::Add(const std::string& frame, std::uint64_t us) {
    // With a snap length of 60, a frame of 100 bytes is stored as 60, but `wire` still says 100,
    // which is how a reader sees that it was cut.
    const auto captured = static_cast<std::uint32_t>(std::min<std::size_t>(frame.size(), m_snap));
    const auto wire = static_cast<std::uint32_t>(frame.size());
    if (!m_pcapng) {
        PutHost<std::uint32_t>(m_bytes, static_cast<std::uint32_t>(us / 1'000'000));
        PutHost<std::uint32_t>(m_bytes, static_cast<std::uint32_t>(us % 1'000'000));
        PutHost<std::uint32_t>(m_bytes, captured);
        PutHost<std::uint32_t>(m_bytes, wire);
        m_bytes.append(frame, 0, captured);
        return;
    }
    // Blocks end on a four-byte boundary: 61 captured bytes are padded to 64, and 60 stay 60. The
    // 32 are the eight fixed fields, the closing length included, so the first case totals 96.
    const std::uint32_t padded = (captured + 3) & ~3U;
    const std::uint32_t total = 32 + padded;
    PutHost<std::uint32_t>(m_bytes, 6);  // enhanced packet block
    PutHost<std::uint32_t>(m_bytes, total);
    PutHost<std::uint32_t>(m_bytes, 0);
    // The high half comes first whatever the host's byte order; one 64-bit write would swap the
    // halves on a little-endian host.
    PutHost<std::uint32_t>(m_bytes, static_cast<std::uint32_t>(us >> 32));
    PutHost<std::uint32_t>(m_bytes, static_cast<std::uint32_t>(us & 0xFFFFFFFF));
    PutHost<std::uint32_t>(m_bytes, captured);
    PutHost<std::uint32_t>(m_bytes, wire);
    m_bytes.append(frame, 0, captured);
    m_bytes.append(padded - captured, '\0');
    PutHost<std::uint32_t>(m_bytes, total);
}

}  // namespace zdv::test
