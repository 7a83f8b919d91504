#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "compose/request_xml.h"
#include "compose/xml_root.h"

namespace zdv {
namespace {

TransactionRecordForm DialogForm() {
    TransactionRecordForm form;
    form.m_strAlarmType = u"ATM_POS Transaction";  // set from the combo box before composing
    return form;
}

std::string Build(const TransactionRecordForm& form, const char* encoding = "UTF-8") {
    const Text8Codec codec(encoding);
    const RequestXmlResult result = BuildRequestXml(form, codec);
    EXPECT_FALSE(result.refused.has_value()) << result.refused->Message();
    return result.text.value_or("<nothing>");
}

TEST(BuildRequestXml, FreshFormGivesTheExactDocument) {
    EXPECT_EQ(Build(DialogForm()),
              "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>"
              "<NAuth><UserName>&lt;username&gt;</UserName><UserPassword></UserPassword></NAuth>"
              "<NType>ATM_POS Transaction</NType>"
              "<DataStandard><ZDVModuleName>ATM01</ZDVModuleName></DataStandard>"
              "<DataCustom/></NData>");
}

TEST(BuildRequestXml, FullFormGivesTheExactDocument) {
    TransactionRecordForm form = DialogForm();
    form.m_strUserName = u"teller7";
    form.m_strPassword = u"s3cret!";
    form.m_strModuleName = u"ATM-042";
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'1' + i));
        form.m_strFieldName[i] = u"name" + n;
        form.m_strFieldValue[i] = u"value" + n;
    }
    EXPECT_EQ(Build(form),
              "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>"
              "<NAuth><UserName>teller7</UserName><UserPassword>czNjcmV0IQ==</UserPassword></NAuth>"
              "<NType>ATM_POS Transaction</NType>"
              "<DataStandard><ZDVModuleName>ATM-042</ZDVModuleName></DataStandard>"
              "<DataCustom>"
              "<DParam><ParamName>name1</ParamName><ParamVal>value1</ParamVal></DParam>"
              "<DParam><ParamName>name2</ParamName><ParamVal>value2</ParamVal></DParam>"
              "<DParam><ParamName>name3</ParamName><ParamVal>value3</ParamVal></DParam>"
              "<DParam><ParamName>name4</ParamName><ParamVal>value4</ParamVal></DParam>"
              "<DParam><ParamName>name5</ParamName><ParamVal>value5</ParamVal></DParam>"
              "</DataCustom></NData>");
}

TEST(BuildRequestXml, EmptyValuesStillGiveTheirElements) {
    TransactionRecordForm form;  // alarm type left empty
    form.m_strUserName.clear();
    form.m_strModuleName.clear();
    EXPECT_EQ(Build(form),
              "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>"
              "<NAuth><UserName></UserName><UserPassword></UserPassword></NAuth>"
              "<NType></NType><DataStandard><ZDVModuleName></ZDVModuleName></DataStandard>"
              "<DataCustom/></NData>");
}

// The (name, value) pairs that DataCustom holds, read back through a DOM.
std::vector<std::pair<std::string, std::string>> CustomPairs(const std::string& xml) {
    const Text8Codec codec("UTF-8");
    const auto root = LoadXmlRoot(xml, codec);
    EXPECT_TRUE(root.has_value());
    std::vector<std::pair<std::string, std::string>> pairs;
    const pugi::xml_node custom = SelectSingleNode(root->Element(), "DataCustom");
    EXPECT_TRUE(custom);
    for (const pugi::xml_node p : custom.children()) {
        EXPECT_STREQ(p.name(), "DParam");
        pairs.emplace_back(NodeText(SelectSingleNode(p, "ParamName")),
                           NodeText(SelectSingleNode(p, "ParamVal")));
    }
    return pairs;
}

TEST(BuildRequestXml, OnlyCompletePairsGoInAndKeepTheirOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        std::array<std::u16string, 5> names, values;
        Pairs expected;
    };
    const Case cases[] = {
        {"none", {}, {}, {}},
        {"only pair 2", {u"a", u"b", u"c", u"", u""}, {u"", u"2", u"", u"4", u""}, {{"b", "2"}}},
        {"names without values", {u"a", u"b", u"c", u"d", u"e"}, {}, {}},
        {"values without names", {}, {u"1", u"2", u"3", u"4", u"5"}, {}},
        {"gaps keep the order",
         {u"a", u"", u"c", u"", u"e"},
         {u"1", u"2", u"3", u"", u"5"},
         {{"a", "1"}, {"c", "3"}, {"e", "5"}}},
        {"only the last", {u"", u"", u"", u"", u"e"}, {u"", u"", u"", u"", u"5"}, {{"e", "5"}}},
    };
    for (const Case& c : cases) {
        TransactionRecordForm form = DialogForm();
        form.m_strFieldName = c.names;
        form.m_strFieldValue = c.values;
        EXPECT_EQ(CustomPairs(Build(form)), c.expected) << c.what;
    }
}

TEST(BuildRequestXml, ElementOrderIsFixed) {
    TransactionRecordForm form = DialogForm();
    form.m_strFieldName[3] = u"n";
    form.m_strFieldValue[3] = u"v";
    const Text8Codec codec("UTF-8");
    const auto root = LoadXmlRoot(Build(form), codec);
    ASSERT_TRUE(root.has_value());
    std::vector<std::string> names;
    for (const pugi::xml_node child : root->Element().children()) {
        names.emplace_back(child.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"NRequestType", "NAuth", "NType", "DataStandard",
                                               "DataCustom"}));
}

TEST(BuildRequestXml, SpecialCharactersAreEscapedAndReadBackUnchanged) {
    const std::u16string tricky = u"a<b>&c\"d'e</NData>";
    TransactionRecordForm form = DialogForm();
    form.m_strUserName = tricky;
    form.m_strModuleName = tricky;
    form.m_strFieldName[0] = tricky;
    form.m_strFieldValue[0] = tricky;
    const std::string xml = Build(form);
    EXPECT_NE(xml.find("<UserName>a&lt;b&gt;&amp;c\"d'e&lt;/NData&gt;</UserName>"),
              std::string::npos)
        << xml;
    const Text8Codec codec("UTF-8");
    const auto root = LoadXmlRoot(xml, codec);
    ASSERT_TRUE(root.has_value());
    const std::string expected = "a<b>&c\"d'e</NData>";
    EXPECT_EQ(NodeText(SelectSingleNode(SelectSingleNode(root->Element(), "NAuth"), "UserName")),
              expected);
    EXPECT_EQ(NodeText(SelectSingleNode(SelectSingleNode(root->Element(), "DataStandard"),
                                        "ZDVModuleName")),
              expected);
    EXPECT_EQ(CustomPairs(xml),
              (std::vector<std::pair<std::string, std::string>>{{expected, expected}}));
}

std::string PasswordElement(const std::u16string& password) {
    TransactionRecordForm form = DialogForm();
    form.m_strPassword = password;
    const std::string xml = Build(form);
    const auto begin = xml.find("<UserPassword>") + 14;
    return xml.substr(begin, xml.find("</UserPassword>") - begin);
}

TEST(BuildRequestXml, PasswordGoesOutAsBase64OfItsBytes) {
    EXPECT_EQ(PasswordElement(u""), "");
    EXPECT_EQ(PasswordElement(u"a"), "YQ==");
    EXPECT_EQ(PasswordElement(u"ab"), "YWI=");
    EXPECT_EQ(PasswordElement(u"abc"), "YWJj");
    EXPECT_EQ(PasswordElement(u"\u00e9"), "w6k=");  // the UTF-8 bytes C3 A9
    const std::string longest = PasswordElement(std::u16string(189, u'z'));
    EXPECT_EQ(longest.size(), 252u);
    EXPECT_EQ(longest.substr(0, 8), "enp6enp6");
}

// Every limited field, by its label and a setter.
struct LimitedField {
    const char* label;
    std::size_t limit;
    std::function<void(TransactionRecordForm&, const std::u16string&)> set;
};

std::vector<LimitedField> LimitedFields() {
    std::vector<LimitedField> fields = {
        {"Username", 255, [](auto& f, const auto& v) { f.m_strUserName = v; }},
        {"Password", 189, [](auto& f, const auto& v) { f.m_strPassword = v; }},
        {"Alarm Type", 255, [](auto& f, const auto& v) { f.m_strAlarmType = v; }},
        {"Module Name", 255, [](auto& f, const auto& v) { f.m_strModuleName = v; }},
    };
    static const char* const names[] = {"Field 1 Name", "Field 2 Name", "Field 3 Name",
                                        "Field 4 Name", "Field 5 Name"};
    static const char* const values[] = {"Field 1 Value", "Field 2 Value", "Field 3 Value",
                                         "Field 4 Value", "Field 5 Value"};
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        fields.push_back({names[i], 255, [i](auto& f, const auto& v) {
                              f.m_strFieldName[i] = v;
                              f.m_strFieldValue[i] = u"v";
                          }});
        fields.push_back({values[i], 255, [i](auto& f, const auto& v) {
                              f.m_strFieldName[i] = u"n";
                              f.m_strFieldValue[i] = v;
                          }});
    }
    return fields;
}

TEST(BuildRequestXml, ValueOfExactlyItsLimitGoesThroughWhole) {
    const Text8Codec codec("UTF-8");
    for (const LimitedField& field : LimitedFields()) {
        TransactionRecordForm form = DialogForm();
        field.set(form, std::u16string(field.limit, u'q'));
        const RequestXmlResult result = BuildRequestXml(form, codec);
        EXPECT_TRUE(result.text.has_value()) << field.label;
        if (!(result.text.has_value())) {
            continue;
        }
        if (std::string(field.label) != "Password") {
            EXPECT_NE(result.text->find(std::string(field.limit, 'q')), std::string::npos)
                << field.label;
        }
    }
}

TEST(BuildRequestXml, ValueOverItsLimitIsRefusedNamingFieldAndLimit) {
    const Text8Codec codec("UTF-8");
    for (const LimitedField& field : LimitedFields()) {
        TransactionRecordForm form = DialogForm();
        field.set(form, std::u16string(field.limit + 1, u'q'));
        const RequestXmlResult result = BuildRequestXml(form, codec);
        EXPECT_FALSE(result.text.has_value()) << field.label;
        EXPECT_TRUE(result.refused.has_value()) << field.label;
        if (!(result.refused.has_value())) {
            continue;
        }
        EXPECT_EQ(result.refused->field, field.label);
        EXPECT_EQ(result.refused->limit, field.limit);
        const std::string message = result.refused->Message();
        EXPECT_NE(message.find(field.label), std::string::npos) << message;
        EXPECT_NE(message.find(std::to_string(field.limit)), std::string::npos) << message;
    }
}

TEST(BuildRequestXml, LimitsCountBytesOfTheEightBitText) {
    // 128 two-byte characters: 256 bytes in UTF-8, 128 in Latin-1.
    TransactionRecordForm form = DialogForm();
    form.m_strModuleName = std::u16string(128, u'\u00e9');
    EXPECT_TRUE(BuildRequestXml(form, Text8Codec("UTF-8")).refused.has_value());
    EXPECT_TRUE(BuildRequestXml(form, Text8Codec("ISO-8859-1")).text.has_value());
}

TEST(BuildRequestXml, CharacterOutsideTheEncodingIsReplacedNotDropped) {
    for (const char* encoding : {"ISO-8859-1", "ANSI_X3.4-1968"}) {
        TransactionRecordForm form = DialogForm();
        form.m_strUserName = u"ab\u4e2dcd";
        EXPECT_NE(Build(form, encoding).find("<UserName>ab?cd</UserName>"), std::string::npos)
            << encoding;
    }
}

TEST(BuildRequestXml, Latin1LocaleSendsLatin1Bytes) {
    TransactionRecordForm form = DialogForm();
    form.m_strModuleName = u"Caf\u00e9";
    EXPECT_NE(Build(form, "ISO-8859-1").find("<ZDVModuleName>Caf\xe9</ZDVModuleName>"),
              std::string::npos);
    EXPECT_NE(Build(form, "UTF-8").find("<ZDVModuleName>Caf\xc3\xa9</ZDVModuleName>"),
              std::string::npos);
}

}  // namespace
}  // namespace zdv
