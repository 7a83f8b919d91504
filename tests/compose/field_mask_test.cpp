/*
 * Checks digit masking at three levels: a bare value, the named fields inside a request's XML, and
 * free text that repeats values from such a request. Long numbers keep their first six and last
 * four digits, shorter ones just the last four, and other characters keep their places. An
 * EchoMask is built once from a request and then rewrites texts in place.
 */
#include <gtest/gtest.h>

#include "compose/field_mask.h"
#include "compose/field_mask_echoes.h"

namespace zdv {
namespace {

TEST(FieldMask, KeepsTheFirstSixAndLastFourDigitsOfALongNumberOnly) {
    // The stars depend on the count of digits, not of characters: 16 digits leave 16 - 10 = 6
    // stars however they are spaced, and 11 leave one. With four digits or fewer there is nothing
    // to star.
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {
        {"4111111111111111", "411111******1111"},
        {"4111 1111 1111 1111", "4111 11** **** 1111"},
        {"41111111111", "411111*1111"},  // 11 digits
        {"4111111111", "******1111"},    // 10: only the last 4
        {"1234", "1234"},
        {"12", "12"},
        {"ab-12345678-cd", "ab-****5678-cd"},
        {"4111&1111<1111>1111", "4111&11**<****>1111"},  // a value, not XML: '&' is no reference
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskedValue(c.value), c.shown) << c.value;
    }
}

TEST(FieldMask, MasksOnlyTheNamedFieldsAndChangesNothingElse) {
    // The second Card value holds a character reference, &#48;. It is copied as it stands and not
    // counted: the 15 digits around it keep six and four, so five become stars.
    const std::string xml =
        "<NData><NAuth><UserName>4111111111111111</UserName></NAuth><DataCustom>\n"
        "  <DParam><ParamName>Card</ParamName><ParamVal>4111111111111111</ParamVal></DParam>\n"
        "  <DParam><ParamName>Other</ParamName><ParamVal>4111111111111111</ParamVal></DParam>\n"
        "  <DParam>\n    <ParamName>Card</ParamName>\n    <ParamVal>5500&#48;00000000004</ParamVal>"
        "</DParam></DataCustom></NData>";
    EXPECT_EQ(
        MaskFields(xml, {"Card"}),
        "<NData><NAuth><UserName>4111111111111111</UserName></NAuth><DataCustom>\n"
        "  <DParam><ParamName>Card</ParamName><ParamVal>411111******1111</ParamVal></DParam>\n"
        "  <DParam><ParamName>Other</ParamName><ParamVal>4111111111111111</ParamVal></DParam>\n"
        "  <DParam>\n    <ParamName>Card</ParamName>\n    <ParamVal>5500&#48;00*****0004</ParamVal>"
        "</DParam></DataCustom></NData>");
    // With no names given, or with text that does not parse as XML, the input comes back
    // unchanged.
    EXPECT_EQ(MaskFields(xml, {}), xml);
    EXPECT_EQ(MaskFields("not <xml", {"Card"}), "not <xml");
}

// The values a request sent, hidden wherever they come back: as they are and XML-escaped; a
// short one (it stays masked in its own field) and text that merely looks alike are left alone.
TEST(EchoMask, HidesEachValueSentAsItIsAndEscaped) {
    const std::string request =
        "<NData><DataCustom>"
        "<DParam><ParamName>Card</ParamName><ParamVal>4111&amp;1111&lt;1111&gt;1111</ParamVal>"
        "</DParam><DParam><ParamName>Pin</ParamName><ParamVal>123</ParamVal></DParam>"
        "<DParam><ParamName>Acct</ParamName><ParamVal>55001234</ParamVal></DParam>"
        "<DParam><ParamName>Other</ParamName><ParamVal>99998888777</ParamVal></DParam>"
        "</DataCustom></NData>";
    // The zero byte added at the end must not keep the request from being read.
    const EchoMask mask = EchoMask::OfRequest(request + '\0', {"Card", "Pin", "Acct"});
    // 550012345 contains the sent 55001234, so those eight characters are masked and the 5 after
    // them stays: ****12345.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Declined card 4111&1111<1111>1111", "Declined card 4111&11**<****>1111"},
        {"<d>card 4111&amp;1111&lt;1111&gt;1111</d>", "<d>card 4111&amp;11**&lt;****&gt;1111</d>"},
        {"4111&1111<1111>1111 and again 4111&1111<1111>1111",
         "4111&11**<****>1111 and again 4111&11**<****>1111"},
        {"account 55001234, 550012345", "account ****1234, ****12345"},
        {"pin 123, code 5", "pin 123, code 5"},
        {"other 99998888777", "other 99998888777"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        mask.Hide(text);
        EXPECT_EQ(text, c.shown) << c.text;
    }
    // Without named fields or readable XML the mask has nothing to hide.
    EXPECT_TRUE(EchoMask::OfRequest(request, {}).Empty());
    EXPECT_TRUE(EchoMask::OfRequest("not <xml", {"Card"}).Empty());
}

}  // namespace
}  // namespace zdv
