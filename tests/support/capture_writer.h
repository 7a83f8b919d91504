#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zdv::test {

// Capture files made by hand: frames of each link type a Linux server's capture gives, written
// as pcap or pcapng, for the import's tests, its fuzz seeds and its benchmark.

enum class Link { Ethernet, Vlan, Cooked1, Cooked2, Raw, Null };

// One TCP segment between two numeric addresses (IPv4 or IPv6).
struct Tcp {
    std::string from, to;
    std::uint16_t fromPort = 0, toPort = 0;
    std::uint32_t seq = 0, ack = 0;
    std::uint8_t flags = 0;
    std::string payload;
};

inline constexpr std::uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpPsh = 0x08,
                              kTcpAck = 0x10;

// The frame of `link` that carries `segment` in an IP packet.
std::string Frame(Link link, const Tcp& segment);

// One connection's segments, numbered from each side's first byte.
class Flow {
  public:
    Flow(std::string client, std::uint16_t clientPort, std::string server, std::uint16_t serverPort,
         std::uint32_t clientIsn = 1000, std::uint32_t serverIsn = 4'294'967'000U);
    Tcp Syn() const;
    Tcp SynAck() const;
    // Bytes (or a FIN, or a RST) at `offset` of the client's or the server's stream.
    Tcp FromClient(std::uint32_t offset, std::string bytes,
                   std::uint8_t flags = kTcpAck | kTcpPsh) const;
    Tcp FromServer(std::uint32_t offset, std::string bytes,
                   std::uint8_t flags = kTcpAck | kTcpPsh) const;

  private:
    std::string m_client, m_server;
    std::uint16_t m_clientPort, m_serverPort;
    std::uint32_t m_clientIsn, m_serverIsn;
};

// A capture file being written in memory.
class CaptureBytes {
  public:
    explicit CaptureBytes(Link link, bool pcapng = false, std::uint32_t snapLength = 262144);
    // One frame captured at `us` microseconds since the epoch, cut to the snap length.
    void Add(const std::string& frame, std::uint64_t us);
    const std::string& Bytes() const { return m_bytes; }
    // What was written since the last call, to go to a file as a large capture is made.
    std::string Take() { return std::exchange(m_bytes, {}); }

  private:
    bool m_pcapng;
    std::uint32_t m_snap;
    std::string m_bytes;
};

}  // namespace zdv::test
