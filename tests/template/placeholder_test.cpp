/*
 * Checks the placeholder language of templates: what the forms render to, which spellings are
 * refused, and how values are escaped. TemplateText::Parse turns text into a template or into an
 * error with a reason and an offset, and Render writes one request's values into a string from a
 * RequestDraw filled in by hand. Number, time and random seed come from the test, so results are
 * repeatable; random forms are checked by pattern or by the set of values seen.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "template/template_text.h"
#include "template/values.h"

namespace zdv::tmpl {
namespace {

// Holds the text or the reason for refusal; the other one stays empty.
struct Rendered {
    std::string text;
    std::string error;
};

// The text rendered once for a request drawn with this number, time and random numbers.
Rendered Render(const std::string& text, Random& random, std::uint64_t seq = 7,
                std::int64_t unixMs = 1'781'692'331'045) {
    auto t = TemplateText::Parse(text);
    if (!t) {
        return {"", t.error().why};
    }
    // The default time ends in 045, its milliseconds, which the {{now}} cases expect back.
    RequestDraw draw;
    draw.seq = seq;
    draw.unixMs = unixMs;
    draw.random = &random;
    std::string out;
    t->Render(draw, Escape::None, out);
    return {out, ""};
}

TEST(Placeholder, EachGivesValuesOfItsForm) {
    // Some cases rest on fine points: %%f is a literal percent sign and an f, not milliseconds;
    // {{card:51}} has no length and gives 16 digits; four opening braces give two, and closing
    // braces outside a placeholder are plain text.
    const struct {
        const char* text;
        const char* form;  // a regex the value must match whole
    } cases[] = {
        {"{{seq}}", "7"},
        {"{{seq:8}}", "00000007"},
        {"{{now}}", R"(2026-06-17T10:32:11\.045Z)"},
        {"{{now:%Y%m%d-%H%M%S.%f}}", R"(20260617-103211\.045)"},
        {"{{now:%%f is %f}}", R"(%f is 045)"},
        {"{{uuid}}", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"{{int:5-9}}", "[5-9]"},
        {"{{int:0-0}}", "0"},
        {"{{amount:1-500}}", R"(([1-9]|[1-9][0-9]|[1-4][0-9][0-9])\.[0-9]{2}|500\.00)"},
        {"{{amount:0.05-0.07}}", R"(0\.0[5-7])"},
        {"{{pick:a|bb|c c}}", "a|bb|c c"},
        {"{{pick:only}}", "only"},
        {"{{card:4000:16}}", "4000[0-9]{12}"},
        {"{{card:51}}", "51[0-9]{14}"},
        {"x{{{{y}}", R"(x\{\{y\}\})"},
        {"{{seq}}-{{seq}}", "7-7"},  // one number per request
    };
    Random random = MakeRandom(1, 0);
    for (const auto& c : cases) {
        // One draw could match by luck, so each form gets 200 tries from the same generator.
        for (int round = 0; round < 200; ++round) {
            const Rendered r = Render(c.text, random);
            ASSERT_EQ(r.error, "") << c.text;
            ASSERT_TRUE(std::regex_match(r.text, std::regex(c.form))) << c.text << " -> " << r.text;
        }
    }
}

TEST(Placeholder, RangesReachBothEnds) {
    Random random = MakeRandom(2, 0);
    std::set<std::string> ints, amounts;
    for (int i = 0; i < 2000; ++i) {
        ints.insert(Render("{{int:1-3}}", random).text);
        // In hundredths the range is 198 to 201, so it crosses a whole unit and must still write
        // 2.00 with both places.
        amounts.insert(Render("{{amount:1.98-2.01}}", random).text);
    }
    EXPECT_EQ(ints, (std::set<std::string>{"1", "2", "3"}));
    EXPECT_EQ(amounts, (std::set<std::string>{"1.98", "1.99", "2.00", "2.01"}));
}

TEST(Placeholder, CardNumbersPassLuhnAtEveryLength) {
    Random random = MakeRandom(3, 0);
    for (int length = 8; length <= 19; ++length) {
        for (int i = 0; i < 100; ++i) {
            std::string card;
            AppendCard("4", length, random, card);
            ASSERT_EQ(card.size(), static_cast<std::size_t>(length));
            ASSERT_TRUE(LuhnValid(card)) << card;
        }
    }
    // Known numbers, and one digit changed.
    EXPECT_TRUE(LuhnValid("4111111111111111"));
    // Doubling every second digit from the right, less 9 when above 9, gives 2+7+6+4+9 = 28; the
    // other digits add up to 3+7+9+7+9+7 = 42. The sum 70 divides by 10, while a last digit of 0,
    // as tried below, gives 67.
    EXPECT_TRUE(LuhnValid("79927398713"));
    EXPECT_FALSE(LuhnValid("4111111111111112"));
    EXPECT_FALSE(LuhnValid("79927398710"));
}

TEST(Placeholder, EachOccurrenceIsDrawnOnItsOwn) {
    Random random = MakeRandom(4, 0);
    const std::string two = Render("{{uuid}} {{uuid}}", random).text;
    // A UUID is 36 characters, so the second starts at 37, past the space.
    EXPECT_NE(two.substr(0, 36), two.substr(37));
}

TEST(Placeholder, TheSameSeedGivesTheSameValuesAndUsersDiffer) {
    const std::string text = "{{uuid}} {{int:0-1000000}} {{card:4:16}} {{pick:a|b|c|d}}";
    // a and b share seed and stream and are advanced in step, one render a round; other differs in
    // its stream number alone.
    Random a = MakeRandom(42, 0), b = MakeRandom(42, 0), other = MakeRandom(42, 1);
    for (int i = 0; i < 50; ++i) {
        const std::string fromA = Render(text, a).text;
        EXPECT_EQ(fromA, Render(text, b).text);
        EXPECT_NE(fromA, Render(text, other).text);
    }
}

TEST(Placeholder, MalformedOnesAreRefusedSayingWhatIsWritten) {
    const struct {
        const char* text;
        const char* says;
        std::size_t offset;
    } cases[] = {
        {"{{sequence}}", "{{sequence}} is not a placeholder", 0},
        {"ab{{seq:0}}", "{{seq:0}} needs a width of 1 to 20", 2},
        {"{{int:9-1}}", "{{int:9-1}} needs whole numbers A-B, A not above B", 0},
        {"{{int:-1-5}}", "{{int:-1-5}} needs whole numbers", 0},
        {"{{amount:1.005-2}}", "at most two places", 0},
        {"{{pick}}", "needs words between bars", 0},
        {"{{card:40x0}}", "needs a prefix of digits", 0},
        {"{{card:4000:7}}", "needs a length of 8 to 19", 0},
        {"{{card:1234567890123456:16}}", "shorter than the length", 0},
        {"{{now:%Q}}", "strftime", 0},
        {"{{csv:}}", "{{csv:}} needs a name", 0},
        {"{{env}}", "needs a name", 0},
        {"x {{seq", "\"{{\" is not closed", 2},
        {"{{uuid:4}}", "is not a placeholder", 0},
        {"{{pick:}}", "{{pick:}} needs words between bars, none of them empty", 0},
        {"a{{pick:x|}}", "{{pick:x|}} needs words between bars, none of them empty", 1},
        {"{{pick:|x}}", "none of them empty", 0},
        {"{{pick:x||y}}", "none of them empty", 0},
        {"<{{pick:{{seq}}|x}}>", "{{pick:{{seq}} holds a placeholder", 1},
        {"{{now:{{seq}}}}", "one cannot stand inside another", 0},
    };
    // offset is where the refused placeholder opens in the text: 2 for "ab{{seq:0}}". With one
    // nested in another it is the outer one's, as in "<{{pick:{{seq}}|x}}>" at 1.
    for (const auto& c : cases) {
        const auto t = TemplateText::Parse(c.text);
        ASSERT_FALSE(t.has_value()) << c.text;
        EXPECT_NE(t.error().why.find(c.says), std::string::npos) << c.text << ": " << t.error().why;
        EXPECT_EQ(t.error().offset, c.offset) << c.text;
    }
}

// strftime into a short buffer says 0, as for an empty result: the value must come out whole,
// for the field's length check to refuse, never empty.
TEST(Placeholder, ATimeFormatIsRenderedWholeHoweverLong) {
    Random random = MakeRandom(1, 0);
    std::string format;
    // Each %c gives 24 characters here, so 25 of them make 600.
    for (int i = 0; i < 25; ++i) {
        format += "%c";
    }
    const Rendered r = Render("{{now:" + format + "}}", random);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.text.size(), 25u * 24u) << r.text;
    EXPECT_TRUE(r.text.starts_with("Wed Jun 17 10:32:11 2026Wed Jun 17")) << r.text;
    EXPECT_EQ(Render("{{now:%p}}x", random).text, "AMx");
}

TEST(Placeholder, RawTextEscapesValuesForXml) {
    // Picks with a single choice make the values certain. The template's own markup stays as
    // written; the five XML special characters are replaced within values alone.
    auto t = TemplateText::Parse(R"(<a v="{{pick:a"b<c&d'e>}}">{{pick:<&>}}</a>)");
    ASSERT_TRUE(t.has_value());
    Random random = MakeRandom(0, 0);
    RequestDraw draw;
    draw.random = &random;
    std::string out;
    t->Render(draw, Escape::Xml, out);
    EXPECT_EQ(out, "<a v=\"a&quot;b&lt;c&amp;d&apos;e&gt;\">&lt;&amp;&gt;</a>");
}

TEST(Placeholder, AVariableNotSetIsToldNotInvented) {
    auto t = TemplateText::Parse("id={{var:Auth}}");
    ASSERT_TRUE(t.has_value());
    Variables vars;
    RequestDraw draw;
    draw.vars = &vars;
    std::string out;
    const Placeholder* unset = t->Render(draw, Escape::None, out);
    // Fatal, because the next line follows the pointer.
    ASSERT_NE(unset, nullptr);
    EXPECT_EQ(unset->written, "{{var:Auth}}");
    vars.Set("Auth", "482913");
    // Emptied so that the second result stands alone, whatever the failed render wrote.
    out.clear();
    EXPECT_EQ(t->Render(draw, Escape::None, out), nullptr);
    EXPECT_EQ(out, "id=482913");
}

}  // namespace
}  // namespace zdv::tmpl
