#include <gtest/gtest.h>

#include "compose/request_xml.h"
#include "exchange/reply_report.h"
#include "server/request_check.h"

namespace zdv::server {
namespace {

std::string Request(const std::u16string& user, const std::u16string& password) {
    TransactionRecordForm form;
    form.m_strAlarmType = u"ATM_POS Transaction";
    form.m_strUserName = user;
    form.m_strPassword = password;
    form.m_strFieldName[1] = u"Amount";
    form.m_strFieldValue[1] = u"12.50";
    return *BuildRequestXml(form, Text8Codec("UTF-8")).text;
}

TEST(CheckRequest, TellsTheOutcomesApart) {
    const Credentials creds{"teller", "p\xc3\xa4ss"};
    struct Case {
        const char* what;
        std::string request;
        std::optional<Credentials> required;
        int code;
    };
    const std::string wrongType =
        "<NData><NRequestType>other</NRequestType><NAuth><UserName/><UserPassword/></NAuth>"
        "</NData>";
    const Case cases[] = {
        {"composed, no credentials required", Request(u"x", u""), std::nullopt, kAccepted},
        {"right credentials", Request(u"teller", u"p\u00e4ss"), creds, kAccepted},
        {"wrong password", Request(u"teller", u"pass"), creds, kBadCredentials},
        {"wrong user", Request(u"teller2", u"p\u00e4ss"), creds, kBadCredentials},
        {"password prefix", Request(u"teller", u"p\u00e4s"), creds, kBadCredentials},
        {"no credentials at all", Request(u"", u""), creds, kBadCredentials},
        {"wrong request type", wrongType, std::nullopt, kWrongRequestType},
        {"not XML", "hello", std::nullopt, kMalformed},
        {"empty", "", std::nullopt, kMalformed},
        {"other root",
         "<Other><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>"
         "<NAuth/></Other>",
         std::nullopt, kMalformed},
        {"no NAuth", "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType></NData>",
         std::nullopt, kMalformed},
        {"bare ampersand in a value", Request(u"x", u"").replace(8, 0, "&"), std::nullopt,
         kMalformed},
        {"undeclared entity",
         "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth><UserName>"
         "&nosuch;</UserName><UserPassword/></NAuth></NData>",
         std::nullopt, kMalformed},
        {"duplicate attribute", "<NData a='1' a='2'>" + Request(u"x", u"").substr(7), std::nullopt,
         kMalformed},
        {"character zero by reference",
         "<NData><NRequestType>zdvATMPOSNotificationRealTime&#0;</NRequestType><NAuth/></NData>",
         std::nullopt, kMalformed},
        {"text after the root", Request(u"x", u"") + "tail", std::nullopt, kMalformed},
        {"document type", "<!DOCTYPE NData>" + Request(u"x", u""), std::nullopt, kMalformed},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        EXPECT_EQ(CheckRequest(c.request, c.required, codec).code, c.code) << c.what;
    }
}

TEST(CheckRequest, ReadsTheNotificationButNeverThePassword) {
    const Text8Codec codec("UTF-8");
    const CheckResult r = CheckRequest(Request(u"u<1>", u"topsecret"), std::nullopt, codec);
    ASSERT_TRUE(r.notification.has_value());
    EXPECT_EQ(r.notification->userName, "u<1>");
    EXPECT_EQ(r.notification->alarmType, "ATM_POS Transaction");
    EXPECT_EQ(r.notification->moduleName, "ATM01");
    EXPECT_EQ(r.notification->custom,
              (std::vector<std::pair<std::string, std::string>>{{"Amount", "12.50"}}));
}

TEST(BuildReply, IsReadByTheClientAsCodeAndDescription) {
    const Text8Codec codec("UTF-8");
    for (const int code : {0, 1, 2, 3, 4, 5, 9}) {
        const auto report = ReadReply(BuildReply(code, DescribeCode(code), codec), codec);
        EXPECT_TRUE(report.has_value()) << code;
        if (!(report.has_value())) {
            continue;
        }
        EXPECT_EQ(report->code, std::u16string(1, static_cast<char16_t>(u'0' + code)));
        EXPECT_EQ(codec.ToText8(report->description), DescribeCode(code));
    }
    EXPECT_LE(BuildReply(0, DescribeCode(0), codec).size(), 512u);
}

}  // namespace
}  // namespace zdv::server
