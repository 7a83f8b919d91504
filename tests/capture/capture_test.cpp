// The import's reading of captures made by hand: each link type, pcap and pcapng, and TCP as a
// capture really shows it (out of order, again, overlapping, cut, without its start, TLS, reset).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "tests/support/capture_writer.h"

namespace zdv::test {
namespace {

using capture::CaptureTally;
using capture::Exchange;

// The zero byte that ends a request on the wire is left out here. Tests append it when they build
// segments, and then compare the exchange's request with this text, so the reader has to strip it.
const std::string kRequest =
    R"(<?xml version="1.0"?><NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>)"
    R"(<NAuth><UserName>u</UserName></NAuth></NData>)";
const std::string kReply = R"(<NResponse><ResponseStandard><RCode>0</RCode></ResponseStandard>)"
                           R"(</NResponse>)";

struct Read {
    CaptureTally tally;
    std::vector<Exchange> exchanges;
};

// Reads a capture held in memory, keeping the exchanges in the order the reader hands them over.
// The filter sets a port and no address. If the read fails, the expectation reports the reason and
// the caller gets an empty tally and no exchanges.
Read ReadBytes(const std::string& bytes, std::uint16_t port = 5500) {
    Read r;
    capture::ServerFilter filter;
    filter.port = port;
    auto tally = capture::ReadCaptureBytes(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, filter,
        [&r](Exchange&& x) { r.exchanges.push_back(std::move(x)); });
    EXPECT_TRUE(tally) << tally.error().words;
    if (tally) {
        r.tally = *tally;
    }
    return r;
}

// Frames of one connection, each captured 1 ms after the one before.
std::string Capture(Link link, const std::vector<Tcp>& segments, bool pcapng = false,
                    std::uint32_t snap = 262144) {
    // The link type goes to both the file and each frame, since the file's header has to name the
    // format its frames are in. The default snap length is far above the few hundred bytes these
    // frames hold, so nothing is cut unless a test asks for less.
    CaptureBytes file(link, pcapng, snap);
    std::uint64_t us = 1'766'000'000'000'000ULL;
    for (const Tcp& s : segments) {
        file.Add(Frame(link, s), us += 1000);
    }
    return file.Bytes();
}

// The whole of one exchange, as the stand-in and a client make it.
std::vector<Tcp> WholeExchange(const Flow& f) {
    // The first argument of FromClient and FromServer is an offset into that side's stream. n
    // counts the zero byte as well as the request. A FIN takes one sequence number, so the
    // server's last acknowledgement stands at m + 1. Other tests rely on these eight frames and
    // their order: the request is frame 4 and the reply frame 5, so a segment added here shifts
    // the frame numbers they expect.
    const auto n = static_cast<std::uint32_t>(kRequest.size() + 1);
    const auto m = static_cast<std::uint32_t>(kReply.size());
    return {f.Syn(),
            f.SynAck(),
            f.FromClient(0, "", kTcpAck),
            f.FromClient(0, kRequest + '\0'),
            f.FromServer(0, kReply),
            f.FromServer(m, "", kTcpFin | kTcpAck),
            f.FromClient(n, "", kTcpFin | kTcpAck),
            f.FromServer(m + 1, "", kTcpAck)};
}

const Flow kV4("192.0.2.7", 40000, "192.0.2.1", 5500);
const Flow kV6("2001:db8::7", 40001, "2001:db8::1", 5500);

// The flow is a pointer because the test tells IPv4 from IPv6 by comparing it with the address of
// kV4. A case with a third flow would be expected to show the IPv6 client.
struct LinkCase {
    const char* name;
    Link link;
    bool pcapng;
    const Flow* flow;
};

class EveryLink : public testing::TestWithParam<LinkCase> {};

TEST_P(EveryLink, GivesTheExchangeWhole) {
    const LinkCase& c = GetParam();
    const Read r = ReadBytes(Capture(c.link, WholeExchange(*c.flow), c.pcapng));
    ASSERT_EQ(r.exchanges.size(), 1U);
    EXPECT_EQ(r.exchanges[0].request, kRequest);
    EXPECT_EQ(r.exchanges[0].reply, kReply);
    EXPECT_TRUE(r.exchanges[0].replyWhole);
    // Frames are counted from 1 and an exchange carries the number of its request's frame: SYN,
    // SYN-ACK and ACK come first, so the request is the fourth.
    EXPECT_EQ(r.exchanges[0].frame, 4U);
    EXPECT_EQ(r.exchanges[0].client.Text(),
              c.flow == &kV4 ? "192.0.2.7:40000" : "[2001:db8::7]:40001");
    EXPECT_EQ(r.tally.connections, 1U);
    EXPECT_TRUE(r.tally.Whole());
}

INSTANTIATE_TEST_SUITE_P(Captures, EveryLink,
                         testing::Values(LinkCase{"Ethernet", Link::Ethernet, false, &kV4},
                                         LinkCase{"EthernetIpv6", Link::Ethernet, false, &kV6},
                                         LinkCase{"VlanTwoTags", Link::Vlan, false, &kV4},
                                         LinkCase{"CookedV1", Link::Cooked1, false, &kV4},
                                         LinkCase{"CookedV2", Link::Cooked2, false, &kV4},
                                         LinkCase{"CookedV2Ipv6", Link::Cooked2, true, &kV6},
                                         LinkCase{"RawIp", Link::Raw, false, &kV6},
                                         LinkCase{"Loopback", Link::Null, false, &kV4},
                                         LinkCase{"PcapngEthernet", Link::Ethernet, true, &kV4},
                                         LinkCase{"PcapngVlanIpv6", Link::Vlan, true, &kV6}),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite, so a new case's
                             // name has to keep to that.
                             return std::string(info.param.name);
                         });

// The request in pieces: [0, 40), [40, 80), [80, end) with its zero byte.
std::vector<Tcp> Pieces(const Flow& f) {
    const std::string wire = kRequest + '\0';
    return {f.FromClient(0, wire.substr(0, 40)), f.FromClient(40, wire.substr(40, 40)),
            f.FromClient(80, wire.substr(80))};
}

struct StreamCase {
    const char* name;
    std::function<std::vector<Tcp>(const Flow&)> request;  // the client's segments, in order seen
    std::uint32_t clientIsn = 1000;
};

class TcpAsCaptured : public testing::TestWithParam<StreamCase> {};

TEST_P(TcpAsCaptured, PutsTheRequestBackTogether) {
    // In the wrapping case the client's numbers start 26 below 2^32, so they pass through 0 inside
    // the first 40-byte piece. A reader that ordered segments by plain comparison would put the
    // later pieces first.
    const Flow f("192.0.2.7", 40000, "192.0.2.1", 5500, GetParam().clientIsn);
    std::vector<Tcp> segments = {f.Syn(), f.SynAck()};
    for (Tcp& s : GetParam().request(f)) {
        segments.push_back(std::move(s));
    }
    // The reply comes in two parts, and the FIN rides on the second one's data, so the closing
    // segment's bytes must be taken before the stream is ended. The repeat that follows covers
    // bytes 5 to 24, which are already held; it must neither lengthen the reply nor make the tally
    // less than whole.
    segments.push_back(f.FromServer(0, kReply.substr(0, 10)));
    segments.push_back(f.FromServer(10, kReply.substr(10), kTcpFin | kTcpAck | kTcpPsh));
    segments.push_back(f.FromServer(5, kReply.substr(5, 20)));  // again after the end: let go
    const Read r = ReadBytes(Capture(Link::Ethernet, segments));
    ASSERT_EQ(r.exchanges.size(), 1U);
    EXPECT_EQ(r.exchanges[0].request, kRequest);
    EXPECT_EQ(r.exchanges[0].reply, kReply);
    EXPECT_TRUE(r.tally.Whole());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TcpAsCaptured,
    testing::Values(StreamCase{"InOrder", Pieces},
                    StreamCase{"OutOfOrder",
                               [](const Flow& f) {
                                   // The piece with the zero byte is seen first, so the request's
                                   // end is known before its first 80 bytes are. The request can
                                   // be given only once both earlier pieces have filled the hole.
                                   auto p = Pieces(f);
                                   return std::vector<Tcp>{p[2], p[0], p[1]};
                               }},
                    StreamCase{"Retransmitted",
                               [](const Flow& f) {
                                   auto p = Pieces(f);
                                   return std::vector<Tcp>{p[0], p[0], p[1], p[0],
                                                           p[1], p[2], p[2]};
                               }},
                    StreamCase{"Overlapping",
                               [](const Flow& f) {
                                   // The segments cover [60, end), [50, 80) and [0, 55). Bytes 60
                                   // to 79 arrive twice while the hole is still open, and bytes 50
                                   // to 54 come again with the segment that closes it; each must
                                   // appear once in the request.
                                   const std::string wire = kRequest + '\0';
                                   // Ahead of a hole, overlapping each other, then the hole filled
                                   // by a segment that overlaps both.
                                   return std::vector<Tcp>{f.FromClient(60, wire.substr(60)),
                                                           f.FromClient(50, wire.substr(50, 30)),
                                                           f.FromClient(0, wire.substr(0, 55))};
                               }},
                    // Sequence numbers from just below 2^32.
                    StreamCase{"SequenceWrapsAround", Pieces, 4'294'967'270U}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(CaptureRead, ManyConnectionsAtOnceKeepTheirRequestsApartAndInOrder) {
    std::vector<Flow> flows;
    for (std::uint16_t i = 0; i < 4; ++i) {
        // The connections share both addresses and the server's port and differ only in the
        // client's port, 41000 to 41003, so that port alone must keep them apart. The first one
        // also starts from sequence number 0 on both sides.
        flows.emplace_back("127.0.0.1", 41000 + i, "127.0.0.1", 5500, 100U * i, 7000U * i);
    }
    std::vector<Tcp> segments;
    segments.reserve(4 * flows.size());
    // Every connection is opened before the first request is sent, which is what makes mostOpen
    // reach 4 below.
    for (const Flow& f : flows) {
        segments.push_back(f.Syn());
    }
    // Each request ends in its turn; the replies come back in the other order.
    for (std::size_t i = 0; i < flows.size(); ++i) {
        segments.push_back(flows[i].FromClient(0, kRequest + std::to_string(i) + '\0'));
    }
    // The index is unsigned, so it is tested before it is lowered: the body sees 3, 2, 1 and 0,
    // and the loop ends without an index below zero. The FIN's offset has 1 added for the digit
    // put after each reply.
    for (std::size_t i = flows.size(); i-- > 0;) {
        segments.push_back(flows[i].FromServer(0, kReply + std::to_string(i)));
        segments.push_back(flows[i].FromServer(static_cast<std::uint32_t>(kReply.size() + 1), "",
                                               kTcpFin | kTcpAck));
    }
    const Read r = ReadBytes(Capture(Link::Cooked2, segments));
    ASSERT_EQ(r.exchanges.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        // Connection 3 is answered first and connection 0 last, yet the exchanges come out in the
        // order of their requests. The digit at the end of each text shows that every reply went
        // to its own request.
        EXPECT_EQ(r.exchanges[i].request, kRequest + std::to_string(i));
        EXPECT_EQ(r.exchanges[i].reply, kReply + std::to_string(i));
    }
    EXPECT_EQ(r.tally.mostOpen, 4U);
    EXPECT_TRUE(r.tally.Whole());
}

TEST(CaptureRead, ASnapLengthOf64CutsEverySegmentAndIsSaidSo) {
    // Ethernet, IPv4 and TCP headers take at least 54 bytes, so a limit of 64 leaves at most 10
    // bytes of payload. The segments without payload are not counted as cut.
    const Read r = ReadBytes(Capture(Link::Ethernet, WholeExchange(kV4), false, 64));
    EXPECT_TRUE(r.exchanges.empty());
    EXPECT_EQ(r.tally.cutBySnapLength, 2U);  // the request's and the reply's
    // Reasons for skipping are looked up by their full text, and at() throws for a text that is
    // not there, so rewording a reason in the reader fails the tests that name it.
    EXPECT_EQ(r.tally.skipped.at("a segment cut short by the snap length").frames,
              (std::vector<std::uint64_t>{4, 5}));
    EXPECT_FALSE(r.tally.Whole());
}

TEST(CaptureRead, AConnectionWhoseStartWasNotCaptured) {
    const Flow& f = kV4;
    const auto n = static_cast<std::uint32_t>(kRequest.size() + 1);
    const auto m = static_cast<std::uint32_t>(kReply.size());
    // Two connections joined late: one at its request's start, one in its middle.
    const Flow g("192.0.2.8", 40002, "192.0.2.1", 5500);
    // Neither connection has a SYN. The first is seen from its request's first byte and can still
    // be read. The second begins at byte 20, the ">" that closes the XML declaration, so what is
    // left of its request is no beginning, and its reply in frame 3 has nothing to belong to.
    const std::vector<Tcp> segments = {f.FromClient(0, kRequest + '\0'),
                                       g.FromClient(20, kRequest.substr(20) + '\0'),
                                       g.FromServer(0, kReply),
                                       f.FromServer(0, kReply),
                                       f.FromServer(m, "", kTcpFin | kTcpAck),
                                       g.FromServer(m, "", kTcpFin | kTcpAck),
                                       f.FromClient(n, "", kTcpFin | kTcpAck)};
    const Read r = ReadBytes(Capture(Link::Ethernet, segments));
    ASSERT_EQ(r.exchanges.size(), 1U);
    EXPECT_EQ(r.exchanges[0].request, kRequest);
    // Both connections are listed by the first frame seen of each, including the one whose
    // exchange was imported.
    EXPECT_EQ(r.tally.startMissing.frames, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(r.tally.skipped.at("the end of a request whose start was not captured").frames,
              std::vector<std::uint64_t>{2});
    EXPECT_EQ(r.tally.skipped.at("a reply whose request was not captured").frames,
              std::vector<std::uint64_t>{3});
}

TEST(CaptureRead, TlsIsSaidToBeTlsAndNotImported) {
    const Flow& f = kV4;
    // The length is given because the fourth byte is zero, and a string made from the literal
    // alone would stop there.
    const std::string hello("\x16\x03\x01\x00\x05hello", 10);
    const Read r = ReadBytes(Capture(Link::Ethernet, {f.Syn(), f.SynAck(), f.FromClient(0, hello),
                                                      f.FromServer(0, "\x16\x03\x03 server")}));
    EXPECT_TRUE(r.exchanges.empty());
    EXPECT_EQ(r.tally.tlsConnections, 1U);
    // The connection is reported by its first frame, the SYN, although the bytes that show it to
    // be TLS come in frame 3.
    EXPECT_EQ(r.tally.skipped.at("TLS: cannot be read without its keys").frames,
              std::vector<std::uint64_t>{1});
    EXPECT_FALSE(r.tally.Whole());
}

TEST(CaptureRead, AResetConnectionGivesWhatItHeld) {
    const Flow& f = kV4;
    // The reset comes after the whole request and before a byte of the reply. The request is still
    // handed over as an exchange, marked as not replied, and the missing reply keeps the tally
    // from being whole.
    const Read r =
        ReadBytes(Capture(Link::Ethernet, {f.Syn(), f.SynAck(), f.FromClient(0, kRequest + '\0'),
                                           f.FromServer(0, "", kTcpRst | kTcpAck)}));
    ASSERT_EQ(r.exchanges.size(), 1U);
    EXPECT_FALSE(r.exchanges[0].replied);
    EXPECT_EQ(r.tally.withoutReply, 1U);
    EXPECT_FALSE(r.tally.Whole());
}

// A closed connection's place and buffers serve the next one: nothing of the old one carries
// over (a TLS connection, one whose request was cut short).
TEST(CaptureRead, AConnectionAfterAnotherStartsAfresh) {
    const Flow tls("192.0.2.7", 40000, "192.0.2.1", 5500);
    const Flow cut("192.0.2.7", 40001, "192.0.2.1", 5500);
    const Flow plain("192.0.2.7", 40002, "192.0.2.1", 5500);
    const std::string hello("\x16\x03\x01\x00\x05hello", 10);
    // The first two connections take frames 1 to 3 and 4 to 6, each ended by a reset before the
    // next one opens. The cut request is therefore reported under frame 4, its connection's SYN,
    // and not under frame 5, which holds its 30 bytes.
    std::vector<Tcp> segments = {tls.Syn(),
                                 tls.FromClient(0, hello),
                                 tls.FromServer(0, "", kTcpRst | kTcpAck),
                                 cut.Syn(),
                                 cut.FromClient(0, kRequest.substr(0, 30)),
                                 cut.FromServer(0, "", kTcpRst | kTcpAck)};
    for (const Tcp& t : WholeExchange(plain)) {
        segments.push_back(t);
    }
    const Read r = ReadBytes(Capture(Link::Ethernet, segments));
    ASSERT_EQ(r.exchanges.size(), 1U);
    EXPECT_EQ(r.exchanges[0].request, kRequest);
    EXPECT_EQ(r.exchanges[0].reply, kReply);
    EXPECT_TRUE(r.exchanges[0].replyWhole);
    EXPECT_EQ(r.exchanges[0].client.port, 40002);
    EXPECT_EQ(r.tally.tlsConnections, 1U);
    EXPECT_EQ(r.tally.connections, 3U);
    EXPECT_EQ(r.tally.skipped.at("a request not read whole (its zero byte never came)").frames,
              std::vector<std::uint64_t>{4});
}

// The last 4,096 closed connections are remembered: a request sent again after its connection
// closed opens nothing; one of a connection closed longer ago is read as a connection joined
// late.
TEST(CaptureRead, ASegmentAfterItsConnectionsEndOpensNothingWhileRemembered) {
    // This has to stay above 4,096, or the first connection would still be remembered at the end.
    // With 5,000, the first has 4,999 closed after it.
    constexpr std::uint16_t kConnections = 5000;
    std::vector<Flow> flows;
    flows.reserve(kConnections);
    std::vector<Tcp> segments;
    for (std::uint16_t i = 0; i < kConnections; ++i) {
        flows.emplace_back("127.0.0.1", static_cast<std::uint16_t>(20000 + i), "127.0.0.1", 5500);
        // Each connection is closed by both sides before the next begins, which is why mostOpen
        // stays at 1 however many there are.
        for (const Tcp& t : WholeExchange(flows.back())) {
            segments.push_back(t);
        }
    }
    segments.push_back(flows.back().FromClient(0, kRequest + '\0'));   // remembered
    segments.push_back(flows.front().FromClient(0, kRequest + '\0'));  // forgotten
    const Read r = ReadBytes(Capture(Link::Ethernet, segments));
    // One connection more than were made: the repeat on the forgotten flow opens it, and also
    // accounts for the single missing start and the last exchange, from port 20000. That exchange
    // has no reply because the capture ends there.
    EXPECT_EQ(r.tally.connections, kConnections + 1U);
    EXPECT_EQ(r.tally.startMissing.count, 1U);
    ASSERT_EQ(r.exchanges.size(), kConnections + 1U);
    EXPECT_EQ(r.exchanges.back().client.port, 20000);
    EXPECT_FALSE(r.exchanges.back().replied);
    EXPECT_EQ(r.tally.mostOpen, 1U);
}

TEST(CaptureRead, AReplyWithAHoleIsNotWhole) {
    const Flow& f = kV4;
    const auto m = static_cast<std::uint32_t>(kReply.size());
    // Bytes 10 to 19 of the reply are never sent. The FIN closes the stream with the hole still
    // open, so the exchange is given, but with its reply marked as not whole.
    const Read r = ReadBytes(Capture(
        Link::Ethernet, {f.Syn(), f.SynAck(), f.FromClient(0, kRequest + '\0'),
                         f.FromServer(0, kReply.substr(0, 10)), f.FromServer(20, kReply.substr(20)),
                         f.FromServer(m, "", kTcpFin | kTcpAck)}));
    ASSERT_EQ(r.exchanges.size(), 1U);
    EXPECT_FALSE(r.exchanges[0].replyWhole);
    EXPECT_EQ(r.tally.replyNotWhole, 1U);
}

TEST(CaptureRead, OnlyTheServersPortAndAddressAreTaken) {
    const Flow other("192.0.2.7", 40000, "192.0.2.9", 5501);
    const std::string bytes = Capture(Link::Ethernet, WholeExchange(other));
    EXPECT_TRUE(ReadBytes(bytes).exchanges.empty());
    // All eight frames of the exchange are counted as other traffic, the ones without payload too.
    EXPECT_EQ(ReadBytes(bytes).tally.otherTraffic.count, 8U);
    EXPECT_EQ(ReadBytes(bytes, 5501).exchanges.size(), 1U);
}

TEST(CaptureRead, AFileCutMidRecordKeepsWhatIsWhole) {
    const Flow g("192.0.2.8", 40002, "192.0.2.1", 5500);
    std::vector<Tcp> segments = WholeExchange(kV4);
    for (const Tcp& s : WholeExchange(g)) {
        segments.push_back(s);
    }
    std::string bytes = Capture(Link::Ethernet, segments);
    // Each exchange has eight frames, so the last is frame 16, an acknowledgement of at least 54
    // bytes. Taking 30 away leaves it begun but unfinished, and frame 15 is the last one that is
    // whole.
    bytes.resize(bytes.size() - 30);  // into the last frame
    const Read r = ReadBytes(bytes);
    EXPECT_EQ(r.exchanges.size(), 2U);  // the second's reply came before the cut
    ASSERT_TRUE(r.tally.fileCut);
    EXPECT_NE(r.tally.fileCut->find("after frame 15"), std::string::npos) << *r.tally.fileCut;
    EXPECT_FALSE(r.tally.Whole());
}

TEST(CaptureRead, WhatIsNoCaptureIsRefusedAsSuch) {
    // Text, nothing at all, and three bytes, which are fewer than the four of a capture's magic
    // number. All must give an error marked notCapture, which lets a caller tell a file of another
    // kind from a capture that went wrong.
    for (const std::string& bytes :
         {std::string("{\"time\": 1}\n"), std::string(), std::string(3, '\xa1')}) {
        const auto read = capture::ReadCaptureBytes(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, {},
            [](Exchange&&) {});
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().notCapture) << read.error().words;
    }
}

}  // namespace
}  // namespace zdv::test
