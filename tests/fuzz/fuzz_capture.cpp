// Arbitrary bytes as a packet capture (zdv-notify import). Reading one never crashes, whatever
// its headers, lengths and sequence numbers claim; every exchange handed out holds no more than
// the bound on a request, and the tally agrees with the exchanges it counted.
#include <cstdint>
#include <cstdlib>

#include "capture/capture_reader.h"
#include "compose/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t exchanges = 0;
    for (const std::uint16_t port : {5500, 80}) {
        zdv::capture::ServerFilter filter;
        filter.port = port;
        const auto tally = zdv::capture::ReadCaptureBytes(
            {data, size}, filter, [&exchanges](zdv::capture::Exchange&& x) {
                ++exchanges;
                if (x.request.size() > zdv::kMaxRequestBytes ||
                    x.reply.size() > zdv::kMaxRequestBytes || (x.replyWhole && !x.replied)) {
                    std::abort();
                }
            });
        if (tally && (tally->exchanges != exchanges || tally->mostOpen > tally->connections)) {
            std::abort();
        }
        exchanges = 0;
    }
    return 0;
}
