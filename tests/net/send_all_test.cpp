/*
 * Drives SendAll with lambdas in place of a socket, so each test decides how much a send accepts
 * and records what it was offered. The tests cover how data is cut into pieces, how sending
 * resumes after a short send, and what is reported when a send fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/send_all.h"

namespace zdv {
namespace {

TEST(SendAll, SplitsIntoPiecesOfAtMostSixtyThousandBytes) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> pieces;
    };
    // The sizes sit on both sides of the limit: 60000 bytes fit one piece, while 60001 leave a
    // second piece of 1.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {59999, {59999}},
        {60000, {60000}},
        {60001, {60000, 1}},
        {120000, {60000, 60000}},
        {150001, {60000, 60000, 30001}},
    };
    for (const Case& c : cases) {
        const std::string data(c.count, 'x');
        std::vector<std::size_t> pieces;
        const SendPiece send = [&](const char* p, std::size_t size) -> long {
            // Each piece must start where the earlier ones ended, so the sum is taken before this
            // piece is recorded.
            EXPECT_EQ(
                p, data.data() + [&] {
                    std::size_t sent = 0;
                    for (const std::size_t s : pieces) sent += s;
                    return sent;
                }());
            pieces.push_back(size);
            return static_cast<long>(size);
        };
        EXPECT_TRUE(SendAll(send, data.data(), data.size()).has_value()) << c.count;
        EXPECT_EQ(pieces, c.pieces) << c.count;
    }
}

TEST(SendAll, PartialSendsContinueFromWhereTheyStopped) {
    const std::string data(100000, 'x');
    std::vector<std::size_t> pieces;
    const SendPiece send = [&](const char*, std::size_t size) -> long {
        pieces.push_back(size);
        // Each call takes at most 30000 bytes, so 100000, 70000, 40000 and 10000 remain in turn,
        // and the first two are offered as 60000.
        return static_cast<long>(std::min<std::size_t>(size, 30000));
    };
    EXPECT_TRUE(SendAll(send, data.data(), data.size()).has_value());
    EXPECT_EQ(pieces, (std::vector<std::size_t>{60000, 60000, 40000, 10000}));
}

TEST(SendAll, StopsAtTheFirstFailedOrEmptySend) {
    for (const long failure : {0L, -1L}) {
        int calls = 0;
        const SendPiece send = [&](const char*, std::size_t size) -> long {
            // The first piece goes out whole and the second fails, so a third call would mean that
            // SendAll went on after the failure.
            return ++calls == 2 ? failure : static_cast<long>(size);
        };
        const std::string data(200000, 'x');
        const auto sent = SendAll(send, data.data(), data.size());
        ASSERT_FALSE(sent.has_value()) << failure;
        EXPECT_EQ(sent.error().sent, MAX_SEND_CHUNK) << "what went out before the failed piece";
        EXPECT_EQ(calls, 2) << failure;
    }
}

}  // namespace
}  // namespace zdv
