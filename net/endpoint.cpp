/*
 * Turns text into socket addresses and socket addresses into text or a comparable host.
 * ResolveDestination tries LiteralEndpoint first and asks the system's resolver only for what can
 * be a name. EndpointName and HostOf both go through Ipv4Bytes, so an IPv4 client looks the same
 * whichever kind of socket took it. The readers here treat a family other than AF_INET as IPv6, so
 * an endpoint must be filled in before it reaches them.
 */
#include "net/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace zdv {
namespace {

bool Unspecified(const Endpoint& e) {
    if (e.Family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&e.addr)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&e.addr);
    return IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
}

// The four bytes of an IPv4 address, also when a dual-stack socket shows it as IPv6; else null.
const unsigned char* Ipv4Bytes(const Endpoint& e) {
    if (e.Family() == AF_INET) {
        return reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(&e.addr)->sin_addr);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&e.addr);
    // A mapped address is ten zero bytes, two of 0xff, then the IPv4 address, which therefore
    // starts at byte 12. The pointer leads into `e` and lasts no longer than it does.
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) ? &in6->sin6_addr.s6_addr[12] : nullptr;
}

// In host byte order. A mapped address keeps its IPv6 family, so its port is read from the IPv6
// structure even though Ipv4Bytes finds four bytes in it.
std::uint16_t PortOf(const Endpoint& e) {
    return e.Family() == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&e.addr)->sin_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in6*>(&e.addr)->sin6_port);
}

}  // namespace

std::string EndpointName(const Endpoint& endpoint) {
    // Large enough for either form with its ending zero.
    char text[INET6_ADDRSTRLEN] = {};
    const std::string port = std::to_string(PortOf(endpoint));
    if (const unsigned char* v4 = Ipv4Bytes(endpoint)) {
        inet_ntop(AF_INET, v4, text, sizeof text);
        return std::string(text) + ":" + port;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&endpoint.addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    // The brackets keep the address's own colons apart from the one before the port.
    return "[" + std::string(text) + "]:" + port;
}

HostAddress HostOf(const Endpoint& endpoint) {
    HostAddress host;
    if (const unsigned char* v4 = Ipv4Bytes(endpoint)) {
        host.family = AF_INET;
        // The other twelve bytes stay zero from HostAddress's initializer; equality compares all
        // sixteen.
        std::memcpy(host.bytes.data(), v4, 4);
        return host;
    }
    host.family = AF_INET6;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&endpoint.addr);
    std::memcpy(host.bytes.data(), &in6->sin6_addr, sizeof in6->sin6_addr);
    return host;
}

Expected<Endpoint, std::string> LiteralEndpoint(std::string_view host, std::uint16_t port) {
    const std::string text(host);
    Endpoint e;
    // inet_pton would stop at a zero byte and accept the text before it.
    if (text.find('\0') != std::string::npos) {
        return Unexpected{"not an IPv4 or IPv6 address: " + text};
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&e.addr);
    if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        e.length = sizeof(sockaddr_in);
        return e;
    }
    // Starts again from zeroes, so nothing of the IPv4 attempt stays in the IPv6 address.
    e = Endpoint{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
    if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        e.length = sizeof(sockaddr_in6);
        return e;
    }
    return Unexpected{"not an IPv4 or IPv6 address: " + text};
}

Expected<std::vector<Endpoint>, std::string> ResolveDestination(const std::string& host,
                                                                std::uint16_t port) {
    // A literal never reaches the resolver. Failure here is not yet an error: the text may still
    // be a name.
    if (const auto literal = LiteralEndpoint(host, port)) {
        if (Unspecified(*literal)) {
            return Unexpected{host + " is no destination"};
        }
        return std::vector<Endpoint>{*literal};
    }
    // As a C string, a name with a zero byte inside would be cut there and a different host looked
    // up.
    if (host.empty() || host.find('\0') != std::string::npos) {
        return Unexpected{std::string("no host name given")};
    }
    // Digits and dots that are no dotted quad ("1.2.3", "256.1.1.1") are a mistyped address, not
    // a name: the resolver would read shorthand into them.
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        return Unexpected{"not a dotted-decimal IPv4 address: " + host};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // Leaves out a family for which this machine has no address configured.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return Unexpected{"cannot resolve " + host + ": " + gai_strerror(rc)};
    }
    // Takes the list only after success; it is then freed on every way out, also when the vector
    // throws.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<Endpoint> endpoints;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // The length check keeps the copy below within the endpoint's storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        Endpoint e;
        std::memcpy(&e.addr, a->ai_addr, a->ai_addrlen);
        e.length = a->ai_addrlen;
        endpoints.push_back(e);
    }
    // The resolver succeeded, but each entry was skipped above.
    if (endpoints.empty()) {
        return Unexpected{host + " has no IPv4 or IPv6 address"};
    }
    return endpoints;
}

}  // namespace zdv
