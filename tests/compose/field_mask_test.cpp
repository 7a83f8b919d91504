#include <gtest/gtest.h>

#include "compose/field_mask.h"

namespace zdv {
namespace {

TEST(FieldMask, KeepsTheFirstSixAndLastFourDigitsOfALongNumberOnly) {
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
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskedValue(c.value), c.shown) << c.value;
    }
}

TEST(FieldMask, MasksOnlyTheNamedFieldsAndChangesNothingElse) {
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
    EXPECT_EQ(MaskFields(xml, {}), xml);
    EXPECT_EQ(MaskFields("not <xml", {"Card"}), "not <xml");
}

}  // namespace
}  // namespace zdv
