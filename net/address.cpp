#include "net/address.h"

#include <arpa/inet.h>

namespace zdv {

Expected<in_addr, std::string> ParseIpv4(std::string_view text) {
    const std::string zeroEnded(text);
    in_addr addr{};
    // inet_pton reads the text up to a zero byte: one inside is not part of an address.
    if (zeroEnded.find('\0') != std::string::npos ||
        inet_pton(AF_INET, zeroEnded.c_str(), &addr) != 1) {
        return Unexpected{"not a dotted-decimal IPv4 address: " + zeroEnded};
    }
    return addr;
}

Expected<in_addr, std::string> ParseIpv4Destination(std::string_view text) {
    auto addr = ParseIpv4(text);
    if (addr && addr->s_addr == htonl(INADDR_ANY)) {
        return Unexpected{std::string("0.0.0.0 is no destination")};
    }
    return addr;
}

}  // namespace zdv
