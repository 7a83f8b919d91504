#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/reply_memo.h"

namespace zdv::cli {
namespace {

// A memo reads as a fresh read would, whatever it read before: a repeat, a reply that differs in
// one byte, one with nothing to report, one that differs only past a zero byte.
TEST(ReplyMemo, ReadsAsAFreshReadWould) {
    const Text8Codec codec("UTF-8");
    const std::string zero =
        "<r><ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription>"
        "</ResponseStandard></r>";
    std::string one = zero;
    one[one.find("0</RCode>")] = '1';
    const std::string stream[] = {
        zero, zero, one, "not xml", zero, one, one, zero + std::string(1, '\0') + "tail", zero};
    ReplyMemo memo(codec);
    for (std::size_t i = 0; i < std::size(stream); ++i) {
        const std::optional<ReplyReport> got = memo.Read(stream[i]);
        const std::optional<ReplyReport> want = ReadReply(stream[i], codec);
        EXPECT_EQ(got.has_value(), want.has_value()) << i;
        if (got && want) {
            EXPECT_EQ(got->code, want->code) << i;
            EXPECT_EQ(got->description, want->description) << i;
        }
    }
}

}  // namespace
}  // namespace zdv::cli
