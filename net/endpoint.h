#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace zdv {

// One socket address, IPv4 or IPv6, with its length.
struct Endpoint {
    sockaddr_storage addr{};
    socklen_t length = 0;

    int Family() const { return addr.ss_family; }
    const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// "127.0.0.1:5500" or "[::1]:5500"; an IPv4 client of a dual-stack socket shows as IPv4.
std::string EndpointName(const Endpoint& endpoint);

// An endpoint's host without its port: every connection from one host has the same. An IPv4
// client of a dual-stack socket is the same host as over IPv4.
struct HostAddress {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const HostAddress&) const = default;
};
HostAddress HostOf(const Endpoint& endpoint);

// An IPv4 or IPv6 literal with its port, or none when the text is neither.
Expected<Endpoint, std::string> LiteralEndpoint(std::string_view host, std::uint16_t port);

// Where a client may connect: an IPv4 or IPv6 literal, or a name resolved now, each address in
// the order the resolver gives. The unspecified addresses (0.0.0.0, ::) are no destination.
Expected<std::vector<Endpoint>, std::string> ResolveDestination(const std::string& host,
                                                                std::uint16_t port);

}  // namespace zdv
