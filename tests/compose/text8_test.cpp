/*
 * Checks Text8Codec, which converts between UTF-16, an 8-bit encoding chosen by name, and the
 * UTF-8 used on the DOM side. A table of cases covers UTF-16 to 8-bit text; the other tests cover
 * the way back, empty strings, broken bytes and the default encoding. Text that cannot be
 * converted is replaced and the rest kept, while an unknown encoding name makes the constructor
 * throw.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

#include "compose/text8.h"

namespace zdv {
namespace {

// The name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
struct ToText8Case {
    const char* name;  // the case's name in the test list
    const char* encoding;
    std::u16string input;
    std::string expected;
};

// Failures name the case, not its bytes.
void PrintTo(const ToText8Case& c, std::ostream* out) {
    *out << c.name;
}

// Needs no setup of its own: the test body takes its case from GetParam and builds its own codec.
class ToText8 : public testing::TestWithParam<ToText8Case> {};

TEST_P(ToText8, ConvertsTheWholeStringAndReplacesWhatTheEncodingLacks) {
    const ToText8Case& c = GetParam();
    const Text8Codec codec(c.encoding);
    EXPECT_EQ(codec.ToText8(c.input), c.expected);
}

// U+4E2D has no transliteration: it leaves exactly one '?' where it stood. U+0436 (Cyrillic
// zhe) has one ("zh"). Either way the neighbours stay intact.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ToText8,
    testing::Values(ToText8Case{"Latin1Empty", "ISO-8859-1", u"", ""},
                    ToText8Case{"Latin1Accent", "ISO-8859-1", u"caf\u00e9", "caf\xe9"},
                    ToText8Case{"Latin1Transliterated", "ISO-8859-1", u"a\u0436b", "azhb"},
                    ToText8Case{"Latin1NoTransliteration", "ISO-8859-1", u"\u4e2d\u4e2d", "??"},
                    ToText8Case{"AsciiPlain", "ANSI_X3.4-1968", u"plain <text>", "plain <text>"},
                    ToText8Case{"AsciiReplaced", "ANSI_X3.4-1968", u"x\u4e2dy\u4e2dz", "x?y?z"},
                    ToText8Case{"AsciiEuro", "ANSI_X3.4-1968", u"\u20ac1", "EUR1"},
                    ToText8Case{"Utf8TwoAndThreeBytes", "UTF-8", u"caf\u00e9 \u0436",
                                "caf\xc3\xa9 \xd0\xb6"},
                    ToText8Case{"Utf8FourBytes", "UTF-8", u"\U0001F600", "\xf0\x9f\x98\x80"},
                    // A lone surrogate is not a character: replaced, the rest kept.
                    ToText8Case{"Latin1LoneSurrogate", "ISO-8859-1",
                                std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"}),
    [](const testing::TestParamInfo<ToText8Case>& info) { return info.param.name; });

TEST(Text8Codec, EmptyInGivesEmptyOutInBothDirections) {
    const Text8Codec codec("ISO-8859-1");
    EXPECT_EQ(codec.ToText8(u""), "");
    EXPECT_EQ(codec.ToUtf16(""), u"");
    EXPECT_EQ(codec.ToDom(""), "");
    EXPECT_EQ(codec.FromDom(""), "");
}

TEST(Text8Codec, EightBitTextComesBackUnchanged) {
    struct Case {
        const char* encoding;
        std::string text8;
        std::u16string utf16;
    };
    // The first two rows hold the same text, with the accented letter as one byte in Latin-1 and
    // two in UTF-8, so both must give the same UTF-16.
    for (const Case& c : {Case{"ISO-8859-1", "\xe9t\xe9", u"\u00e9t\u00e9"},
                          Case{"UTF-8", "\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
                          Case{"ANSI_X3.4-1968", "ok", u"ok"}}) {
        const Text8Codec codec(c.encoding);
        EXPECT_EQ(codec.ToUtf16(c.text8), c.utf16) << c.encoding;
        EXPECT_EQ(codec.ToText8(codec.ToUtf16(c.text8)), c.text8) << c.encoding;
    }
}

TEST(Text8Codec, InvalidBytesBecomeReplacementCharactersNotGaps) {
    const Text8Codec utf8("UTF-8");
    // The literal is split because a 'b' straight after \xff would be read as one more hex digit.
    EXPECT_EQ(utf8.ToUtf16("a\xff"
                           "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf8.ToUtf16("a\xc3"), u"a\uFFFD");  // cut off mid-character
    const Text8Codec ascii("ANSI_X3.4-1968");
    // ASCII ends at 7F, so E9 is invalid here although it is a letter in Latin-1.
    EXPECT_EQ(ascii.ToUtf16("a\xe9"), u"a\uFFFD");
}

TEST(Text8Codec, DomSideCarriesLatin1AsUtf8AndBack) {
    const Text8Codec latin1("ISO-8859-1");
    EXPECT_EQ(latin1.ToDom("\xe9"), "\xc3\xa9");
    EXPECT_EQ(latin1.FromDom("\xc3\xa9"), "\xe9");
    EXPECT_EQ(latin1.FromDom("\xe4\xb8\xad"), "?");  // U+4E2D, not in Latin-1
    const Text8Codec utf8("UTF-8");
    EXPECT_EQ(utf8.ToDom("\xd0\xb6"), "\xd0\xb6");
}

TEST(Text8Codec, DefaultsToTheLocaleEncoding) {
    const Text8Codec codec;
    // Compared with LocaleEncoding() and not with a fixed name, as the value depends on the locale
    // in use.
    EXPECT_EQ(codec.Encoding(), LocaleEncoding());
    EXPECT_FALSE(codec.Encoding().empty());
}

TEST(Text8Codec, UnknownEncodingIsAClearError) {
    // The name is checked on construction, so the error shows before any text is converted.
    EXPECT_THROW(Text8Codec("NO-SUCH-ENCODING"), std::invalid_argument);
}

}  // namespace
}  // namespace zdv
