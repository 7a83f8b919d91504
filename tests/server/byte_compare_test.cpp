#include <gtest/gtest.h>

#include <random>
#include <string>

#include "server/byte_compare.h"

namespace zdv::server {
namespace {

// Texts around the eight-byte steps, differing nowhere, in one byte or in several, of equal and
// unequal lengths: the comparison agrees with the plain one.
TEST(ByteCompare, AgreesWithAPlainComparisonAtEveryLengthAndPlace) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string a(random() % 40, 'x');
        for (char& c : a) {
            c = static_cast<char>('a' + random() % 3);
        }
        std::string b = a;
        const int edits = static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            b[random() % b.size()] = static_cast<char>('a' + random() % 3);
        }
        if (random() % 3 == 0) {
            b.insert(random() % (b.size() + 1), std::string(random() % 10, 'z'));
        }
        ASSERT_EQ(SameBytes(a, b), a == b) << a << " / " << b;
    }
}

}  // namespace
}  // namespace zdv::server
