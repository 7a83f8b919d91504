/*
 * Checks the request XML built from a Notification, both as an exact string and read back through
 * a DOM. A test fills a form, whose strings already hold bytes in some 8-bit encoding, and passes
 * it to BuildRequestXml with a Text8Codec for that same encoding. The result is either the
 * document or an error that names the field and its limit. Small helpers wrap these steps, so that
 * the tests state little more than values and expected output.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "compose/request_xml.h"
#include "compose/xml_root.h"

namespace zdv {
namespace {

// A fresh form's notification: every field slot there, empty.
Notification DialogForm() {
    Notification n;
    n.fields.resize(CUSTOM_FIELD_COUNT);
    return n;
}

// Text typed into the dialog, as its 8-bit encoding holds it.
std::string Typed(std::u16string_view text, const char* encoding = "UTF-8") {
    // Characters that the encoding lacks are replaced at this step, before the form reaches
    // BuildRequestXml.
    return Text8Codec(encoding).ToText8(text);
}

// On an error the test is marked as failed with the error's message, and a placeholder string is
// returned, so that no missing result is dereferenced and the caller can go on to its own
// comparison.
std::string Build(const Notification& form, const char* encoding = "UTF-8") {
    const Text8Codec codec(encoding);
    const auto result = BuildRequestXml(form, codec);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().Message());
    return result ? *result : "<nothing>";
}

TEST(BuildRequestXml, FreshFormGivesTheExactDocument) {
    // DialogForm sets just the field slots, so the user name, alarm type and module name seen here
    // are the Notification's defaults. An empty password still gives an opening and a closing tag,
    // while DataCustom without pairs shrinks to a single tag.
    EXPECT_EQ(Build(DialogForm()),
              "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>"
              "<NAuth><UserName>&lt;username&gt;</UserName><UserPassword></UserPassword></NAuth>"
              "<NType>ATM_POS Transaction</NType>"
              "<DataStandard><ZDVModuleName>ATM01</ZDVModuleName></DataStandard>"
              "<DataCustom/></NData>");
}

TEST(BuildRequestXml, FullFormGivesTheExactDocument) {
    Notification form = DialogForm();
    form.userName = "teller7";
    form.password = "s3cret!";
    form.moduleName = "ATM-042";
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        // Slot 0 gets '1', slot 1 gets '2' and so on; a single character is enough for up to nine
        // slots.
        const std::string n(1, static_cast<char>('1' + i));
        form.fields[i] = {"name" + n, "value" + n};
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
    // The field slots are not created here: DataCustom comes out the same as with slots that are
    // all empty.
    Notification form;
    form.alarmType.clear();
    form.userName.clear();
    form.moduleName.clear();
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
    // The pairs own their strings, so they stay usable after the parsed document goes out of
    // scope.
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
        // Both arrays have five entries and are indexed up to CUSTOM_FIELD_COUNT, so a larger
        // count needs longer arrays. An initializer of {} leaves all five strings empty.
        std::array<std::string, 5> names, values;
        Pairs expected;
    };
    // In "only pair 2", slots 1 and 3 lack a value and slot 4 lacks a name, so just b=2 is
    // written. In the case with gaps, slots 2 and 4 drop out and a, c and e follow each other in
    // slot order.
    const Case cases[] = {
        {"none", {}, {}, {}},
        {"only pair 2", {"a", "b", "c", "", ""}, {"", "2", "", "4", ""}, {{"b", "2"}}},
        {"names without values", {"a", "b", "c", "d", "e"}, {}, {}},
        {"values without names", {}, {"1", "2", "3", "4", "5"}, {}},
        {"gaps keep the order",
         {"a", "", "c", "", "e"},
         {"1", "2", "3", "", "5"},
         {{"a", "1"}, {"c", "3"}, {"e", "5"}}},
        {"only the last", {"", "", "", "", "e"}, {"", "", "", "", "5"}, {{"e", "5"}}},
    };
    for (const Case& c : cases) {
        Notification form = DialogForm();
        for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
            form.fields[i] = {c.names[i], c.values[i]};
        }
        EXPECT_EQ(CustomPairs(Build(form)), c.expected) << c.what;
    }
}

TEST(BuildRequestXml, ElementOrderIsFixed) {
    Notification form = DialogForm();
    // One complete pair gives DataCustom a child, so the order is checked with that section
    // filled.
    form.fields[3] = {"n", "v"};
    const Text8Codec codec("UTF-8");
    const auto root = LoadXmlRoot(Build(form), codec);
    // ASSERT ends the test when parsing fails, because the lines below read through root.
    ASSERT_TRUE(root.has_value());
    std::vector<std::string> names;
    for (const pugi::xml_node child : root->Element().children()) {
        names.emplace_back(child.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"NRequestType", "NAuth", "NType", "DataStandard",
                                               "DataCustom"}));
}

TEST(BuildRequestXml, SpecialCharactersAreEscapedAndReadBackUnchanged) {
    // The closing tag inside the value would end the document early if its '<' went out raw.
    // Quotes need no escape in element text and are expected as they are.
    const std::string tricky = "a<b>&c\"d'e</NData>";
    Notification form = DialogForm();
    form.userName = tricky;
    form.moduleName = tricky;
    form.fields[0] = {tricky, tricky};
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

std::string PasswordElement(const std::string& password) {
    Notification form = DialogForm();
    form.password = password;
    const std::string xml = Build(form);
    // 14 is the length of "<UserPassword>", so begin is the first character after the tag and the
    // difference below is the length of the encoded text.
    const auto begin = xml.find("<UserPassword>") + 14;
    return xml.substr(begin, xml.find("</UserPassword>") - begin);
}

TEST(BuildRequestXml, PasswordGoesOutAsBase64OfItsBytes) {
    // One, two and three bytes cover two padding characters, one and none.
    EXPECT_EQ(PasswordElement(""), "");
    EXPECT_EQ(PasswordElement("a"), "YQ==");
    EXPECT_EQ(PasswordElement("ab"), "YWI=");
    EXPECT_EQ(PasswordElement("abc"), "YWJj");
    EXPECT_EQ(PasswordElement(Typed(u"\u00e9")), "w6k=");  // the UTF-8 bytes C3 A9
    EXPECT_EQ(PasswordElement(std::string("ab\0cd", 5)), "YWI=") << "a zero byte ends it";
    // 189 bytes are 63 groups of three, hence 252 characters; each "zzz" encodes to "enp6", which
    // explains the start.
    const std::string longest = PasswordElement(std::string(189, 'z'));
    EXPECT_EQ(longest.size(), 252u);
    EXPECT_EQ(longest.substr(0, 8), "enp6enp6");
}

// Every limited field, by its label and a setter.
struct LimitedField {
    // Compared with the error's field and searched for in its message, so it must match the name
    // that BuildRequestXml reports, letter for letter.
    const char* label;
    // The highest number of bytes accepted; one more is refused.
    std::size_t limit;
    std::function<void(Notification&, const std::string&)> set;
};

// Builds the table that both limit tests run through, so a new limited field needs its entry here.
// The password has the lower limit of 189 bytes, which become 252 characters in Base64.
std::vector<LimitedField> LimitedFields() {
    std::vector<LimitedField> fields = {
        {"Username", 255, [](auto& f, const auto& v) { f.userName = v; }},
        {"Password", 189, [](auto& f, const auto& v) { f.password = v; }},
        {"Alarm Type", 255, [](auto& f, const auto& v) { f.alarmType = v; }},
        {"Module Name", 255, [](auto& f, const auto& v) { f.moduleName = v; }},
    };
    // Labels count from 1 and slots from 0, so fields[0] is "Field 1 Name". Both arrays need a
    // label for each slot and must grow with CUSTOM_FIELD_COUNT.
    static const char* const names[] = {"Field 1 Name", "Field 2 Name", "Field 3 Name",
                                        "Field 4 Name", "Field 5 Name"};
    static const char* const values[] = {"Field 1 Value", "Field 2 Value", "Field 3 Value",
                                         "Field 4 Value", "Field 5 Value"};
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        // The other half of the pair gets a short text, because an incomplete pair is left out of
        // the document and the value could not be found there. The index is captured by value
        // since the setters run after this loop has ended.
        fields.push_back({names[i], 255, [i](auto& f, const auto& v) { f.fields[i] = {v, "v"}; }});
        fields.push_back({values[i], 255, [i](auto& f, const auto& v) { f.fields[i] = {"n", v}; }});
    }
    return fields;
}

TEST(BuildRequestXml, ValueOfExactlyItsLimitGoesThroughWhole) {
    const Text8Codec codec("UTF-8");
    for (const LimitedField& field : LimitedFields()) {
        // A new form for each field keeps the other values within their limits, so the outcome
        // depends on this field alone.
        Notification form = DialogForm();
        field.set(form, std::string(field.limit, 'q'));
        const auto result = BuildRequestXml(form, codec);
        EXPECT_TRUE(result.has_value()) << field.label;
        // Moving on to the next field lets one run report every label that fails.
        if (!result) {
            continue;
        }
        // The password goes out as Base64, so its run of 'q' is not in the document. The other
        // values appear letter for letter, as 'q' needs no XML escape.
        if (std::string(field.label) != "Password") {
            EXPECT_NE(result->find(std::string(field.limit, 'q')), std::string::npos)
                << field.label;
        }
    }
}

TEST(BuildRequestXml, ValueOverItsLimitIsRefusedNamingFieldAndLimit) {
    const Text8Codec codec("UTF-8");
    for (const LimitedField& field : LimitedFields()) {
        Notification form = DialogForm();
        // One byte over is the shortest length to be refused: 190 for the password, 256 for the
        // others.
        field.set(form, std::string(field.limit + 1, 'q'));
        const auto result = BuildRequestXml(form, codec);
        EXPECT_FALSE(result.has_value()) << field.label;
        // When a document came back there is no error to read.
        if (result) {
            continue;
        }
        EXPECT_EQ(result.error().kind, ComposeError::Kind::TooLong);
        EXPECT_EQ(result.error().field, field.label);
        EXPECT_EQ(result.error().limit, field.limit);
        const std::string message = result.error().Message();
        EXPECT_NE(message.find(field.label), std::string::npos) << message;
        EXPECT_NE(message.find(std::to_string(field.limit)), std::string::npos) << message;
    }
}

TEST(BuildRequestXml, LimitsCountBytesOfTheEightBitText) {
    // 128 two-byte characters: 256 bytes in UTF-8, 128 in Latin-1.
    const std::u16string typed(128, u'\u00e9');
    // The module name may have 255 bytes, so the same typed text is one byte over in UTF-8 and
    // well within the limit in Latin-1.
    Notification form = DialogForm();
    form.moduleName = Typed(typed, "UTF-8");
    EXPECT_FALSE(BuildRequestXml(form, Text8Codec("UTF-8")).has_value());
    form.moduleName = Typed(typed, "ISO-8859-1");
    EXPECT_TRUE(BuildRequestXml(form, Text8Codec("ISO-8859-1")).has_value());
}

TEST(BuildRequestXml, CharacterOutsideTheEncodingIsReplacedNotDropped) {
    // U+4E2D exists in neither encoding, so exactly one '?' must stand between "ab" and "cd".
    for (const char* encoding : {"ISO-8859-1", "ANSI_X3.4-1968"}) {
        Notification form = DialogForm();
        form.userName = Typed(u"ab\u4e2dcd", encoding);
        EXPECT_NE(Build(form, encoding).find("<UserName>ab?cd</UserName>"), std::string::npos)
            << encoding;
    }
}

TEST(BuildRequestXml, Latin1LocaleSendsLatin1Bytes) {
    Notification form = DialogForm();
    // The last letter is the single byte E9 in Latin-1 and the two bytes C3 A9 in UTF-8. Form and
    // codec change encoding together, and the document must carry the same bytes as the form.
    form.moduleName = Typed(u"Caf\u00e9", "ISO-8859-1");
    EXPECT_NE(Build(form, "ISO-8859-1").find("<ZDVModuleName>Caf\xe9</ZDVModuleName>"),
              std::string::npos);
    form.moduleName = Typed(u"Caf\u00e9", "UTF-8");
    EXPECT_NE(Build(form, "UTF-8").find("<ZDVModuleName>Caf\xc3\xa9</ZDVModuleName>"),
              std::string::npos);
}

}  // namespace
}  // namespace zdv
