/*
 * Checks Base64Encode against fixed input and output pairs, and checks the output length on both
 * sides of 189 bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "compose/base64.h"

namespace zdv {
namespace {

std::string Encode(const std::string& bytes) {
    // The size goes along with the pointer because the input may hold zero bytes, as the "AAAA"
    // case does.
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Base64Encode, MatchesTheStandardVectors) {
    // RFC 4648, section 10, plus bytes that use the last two alphabet characters.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Encode(input), expected) << "input of " << input.size() << " bytes";
    }
}

TEST(Base64Encode, TheLongestPasswordFitsItsBuffer) {
    // 189 bytes are 63 groups of three, so 63 * 4 = 252 characters and no '='; a 190th byte opens
    // another group, giving 256.
    const std::string encoded = Encode(std::string(189, '\xa7'));
    EXPECT_EQ(encoded.size(), 252u);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(Encode(std::string(190, 'x')).size(), 256u);
}

}  // namespace
}  // namespace zdv
