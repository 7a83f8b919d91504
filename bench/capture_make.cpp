// Writes a capture of N exchanges as a busy server's loopback shows them: CONNECTIONS at once,
// each a whole connection (handshake, request, reply, both FINs), the requests those a fresh
// dialog form composes with a counter in a field, the replies the stand-in's.
// Usage: capture_make FILE EXCHANGES [CONNECTIONS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture_writer.h"
#include "tests/support/requests.h"

using namespace zdv::test;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: capture_make FILE EXCHANGES [CONNECTIONS]\n", stderr);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const long exchanges = std::atol(argv[2]);
    const long atOnce = argc > 3 ? std::atol(argv[3]) : 16;
    const std::string reply =
        "<?xml version=\"1.0\"?><NResponse><ResponseStandard><RCode>0</RCode>"
        "<RDescription>Notification accepted</RDescription></ResponseStandard></NResponse>";
    CaptureBytes file(Link::Ethernet);
    // Frame time in microseconds; add moves it on before each frame, so times rise strictly
    // through the whole file.
    std::uint64_t us = 1'766'000'000'000'000ULL;
    for (long first = 0; first < exchanges; first += atOnce) {
        // The last round takes what is left: 100 exchanges at 16 at once make six full rounds and
        // one of 4.
        const long n = std::min(atOnce, exchanges - first);
        std::vector<Flow> flows;
        std::vector<std::string> requests;
        for (long i = 0; i < n; ++i) {
            const auto number = first + i;
            // Client ports run from 20000 to 59999 and then repeat, so exchange 40003 uses port
            // 20003 again. The casts wrap the sequence numbers at 32 bits, as TCP's own do.
            flows.emplace_back("127.0.0.1", static_cast<std::uint16_t>(20000 + number % 40000),
                               "127.0.0.1", 5500, static_cast<std::uint32_t>(number * 7919),
                               static_cast<std::uint32_t>(number * 104729));
            requests.push_back(
                Compose(WithFields({{"Sequence", std::to_string(number)}, {"Amount", "12.50"}})) +
                '\0');
        }
        const auto add = [&](const Tcp& s) { file.Add(Frame(Link::Ethernet, s), us += 7); };
        // Every handshake of the round comes before its first request, which keeps all n
        // connections open together.
        for (const Flow& f : flows) {
            add(f.Syn());
            add(f.SynAck());
            add(f.FromClient(0, "", kTcpAck));
        }
        for (long i = 0; i < n; ++i) {
            add(flows[i].FromClient(0, requests[i]));
            add(flows[i].FromServer(0, "", kTcpAck));
        }
        for (long i = 0; i < n; ++i) {
            // Offsets count payload bytes from the start of each direction; the request's size
            // includes its zero byte.
            const auto req = static_cast<std::uint32_t>(requests[i].size());
            const auto rep = static_cast<std::uint32_t>(reply.size());
            add(flows[i].FromServer(0, reply));
            add(flows[i].FromServer(rep, "", kTcpFin | kTcpAck));
            add(flows[i].FromClient(req, "", kTcpFin | kTcpAck));
            // The server's FIN takes up one sequence number, so its last ACK stands one past it.
            add(flows[i].FromServer(rep + 1, "", kTcpAck));
        }
        const std::string bytes = file.Take();
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    // fclose flushes what stdio still holds, so a full disk may show only here.
    return std::fclose(out) == 0 ? 0 : 1;
}
