/*
 * Checks how a host and port become endpoints and how an endpoint is written out as text. A table
 * drives ResolveDestination through literals, a name and refused hosts, and its answers are read
 * back with EndpointName. A hand-built socket address then covers a form that the table has no row
 * for.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include "net/endpoint.h"

namespace zdv {
namespace {

TEST(ResolveDestination, LiteralsOfBothFamiliesNamesAndWhatIsRefused) {
    struct Case {
        const char* host;
        int family;        // 0: refused
        const char* says;  // the name of the first endpoint, or part of the error
    };
    const Case cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1:5500"},
        {"::1", AF_INET6, "[::1]:5500"},
        {"localhost", -1, ""},  // either family, as the resolver says
        {"1.2.3", 0, "not a dotted-decimal IPv4 address"},
        {"256.1.1.1", 0, "not a dotted-decimal IPv4 address"},
        {"0.0.0.0", 0, "is no destination"},
        {"::", 0, "is no destination"},
        {"", 0, "no host name"},
        {"nowhere.invalid", 0, "cannot resolve nowhere.invalid"},
    };
    for (const Case& c : cases) {
        const auto got = ResolveDestination(c.host, 5500);
        if (c.family == 0) {
            ASSERT_FALSE(got.has_value()) << c.host;
            EXPECT_NE(got.error().find(c.says), std::string::npos) << c.host << ": " << got.error();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.host << ": " << got.error();
        ASSERT_FALSE(got->empty()) << c.host;
        if (c.family > 0) {
            EXPECT_EQ(got->front().Family(), c.family) << c.host;
            EXPECT_EQ(EndpointName(got->front()), c.says) << c.host;
        }
    }
}

TEST(EndpointName, AnIpv4ClientOfADualStackSocketShowsAsIpv4) {
    Endpoint mapped;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&mapped.addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(40000);
    const unsigned char v4mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    std::copy(std::begin(v4mapped), std::end(v4mapped), in6->sin6_addr.s6_addr);
    mapped.length = sizeof(sockaddr_in6);
    EXPECT_EQ(EndpointName(mapped), "127.0.0.1:40000");
}

}  // namespace
}  // namespace zdv
