/*
 * Checks the decision on a request and the reply made from it, without any socket. Requests are
 * composed text, often with one spot replaced, and go to CheckRequest, which gives a code, a
 * description and the notification it read. The memo is held against that same function, as it may
 * be faster but not different. Replies are built and then read back with the client's reader, so
 * the two sides must agree on the form and on the size limit. The requests here carry no ending
 * zero byte, as they have not passed through a connection.
 */
#include <gtest/gtest.h>

#include "compose/request_xml.h"
#include "exchange/reply_report.h"
#include "server/check_memo.h"
#include "server/reply_xml.h"
#include "server/request_check.h"
#include "tests/support/requests.h"

namespace zdv::server {
namespace {

std::string Request(const std::string& user, const std::string& password) {
    // The first pair is empty and is not sent: the tests below read back Amount alone, and count
    // it as the only pair beside those they add.
    Notification n = test::WithFields({{}, {"Amount", "12.50"}});
    n.userName = user;
    n.password = password;
    return test::Compose(n);
}

TEST(CheckRequest, TellsTheOutcomesApart) {
    // The password is spelled as UTF-8 bytes here and as a universal character name in the
    // requests. Both give the same text, so a match shows that a non-ASCII password survives the
    // encoding on its way.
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
    // Without required credentials the user and password are not compared, so a malformed case
    // fails by its form alone. With them, empty ones are refused as bad credentials, not as
    // malformed, and a prefix of the password is not enough. The duplicate attribute case cuts the
    // first seven characters and puts its own root tag there, so it relies on composed text that
    // starts with the bare root tag.
    const Case cases[] = {
        {"composed, no credentials required", Request("x", ""), std::nullopt, kAccepted},
        {"right credentials", Request("teller", "p\u00e4ss"), creds, kAccepted},
        {"wrong password", Request("teller", "pass"), creds, kBadCredentials},
        {"wrong user", Request("teller2", "p\u00e4ss"), creds, kBadCredentials},
        {"password prefix", Request("teller", "p\u00e4s"), creds, kBadCredentials},
        {"no credentials at all", Request("", ""), creds, kBadCredentials},
        {"wrong request type", wrongType, std::nullopt, kWrongRequestType},
        {"not XML", "hello", std::nullopt, kMalformed},
        {"empty", "", std::nullopt, kMalformed},
        {"other root",
         "<Other><NRequestType>zdvATMPOSNotificationRealTime</NRequestType>"
         "<NAuth/></Other>",
         std::nullopt, kMalformed},
        {"no NAuth", "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType></NData>",
         std::nullopt, kMalformed},
        {"bare ampersand in a value", Request("x", "").replace(8, 0, "&"), std::nullopt,
         kMalformed},
        {"undeclared entity",
         "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth><UserName>"
         "&nosuch;</UserName><UserPassword/></NAuth></NData>",
         std::nullopt, kMalformed},
        {"duplicate attribute", "<NData a='1' a='2'>" + Request("x", "").substr(7), std::nullopt,
         kMalformed},
        {"character zero by reference",
         "<NData><NRequestType>zdvATMPOSNotificationRealTime&#0;</NRequestType><NAuth/></NData>",
         std::nullopt, kMalformed},
        {"text after the root", Request("x", "") + "tail", std::nullopt, kMalformed},
        {"document type", "<!DOCTYPE NData>" + Request("x", ""), std::nullopt, kMalformed},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        // Only the code is compared here; the wording of the descriptions has its own test below.
        EXPECT_EQ(CheckRequest(c.request, c.required, codec).code, c.code) << c.what;
    }
}

TEST(CheckRequest, ReadsTheNotificationButNeverThePassword) {
    const Text8Codec codec("UTF-8");
    // The angle brackets in the user name have to be escaped when composed and restored when read,
    // or the name would come back changed or the XML would break.
    const CheckResult r = CheckRequest(Request("u<1>", "topsecret"), std::nullopt, codec);
    ASSERT_TRUE(r.notification.has_value());
    EXPECT_EQ(r.notification->userName, "u<1>");
    EXPECT_EQ(r.notification->alarmType, "ATM_POS Transaction");
    EXPECT_EQ(r.notification->moduleName, "ATM01");
    EXPECT_EQ(r.notification->fields, (std::vector<Notification::Field>{{"Amount", "12.50"}}));
    // A password was sent, yet the notification has none, so code that prints a notification can't
    // print the password with it.
    EXPECT_EQ(r.notification->password, "");
}

// Each fault gets its code and a description that names it; what lenient checking lets through.
TEST(CheckRequest, DescriptionsNameTheFault) {
    // The password pw is cHc= in base64, the text that two of the cases below look for and
    // replace.
    const std::string good = Request("x", "pw");
    // Replaces the first place where the text occurs. If the composed form changes and the text is
    // gone, the expectation fails and names it; otherwise the case would go on with an unchanged,
    // valid request.
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string param = "<DParam><ParamName>n</ParamName><ParamVal>v</ParamVal></DParam>";
    // Six added pairs and the one already in the request make the 7 that the description reports,
    // over the limit of 5.
    std::string sixParams;
    for (int i = 0; i < 6; ++i) sixParams += param;
    struct Case {
        const char* what;
        std::string request;
        int code;
        std::vector<std::string> words;
        int lenientCode;  // the code when lenient
    };
    // The last column parts two kinds of fault. What leaves the request without a needed element,
    // root or type is refused either way. Wrong order, extra or repeated elements, markup in text,
    // too long a value, too many pairs and a password that isn't base64 are refused when strict
    // and accepted when lenient. The long user name has 256 bytes, one over its limit, and pairs
    // are numbered from 1 in the descriptions.
    const Case cases[] = {
        {"not well-formed",
         with("</NType>", "</Ntype>"),
         kMalformed,
         {"not well-formed XML", "mismatched tag", "line 1, column"},
         kMalformed},
        {"other root",
         "<Other/>",
         kMalformed,
         {"root element is \"Other\", not NData"},
         kMalformed},
        {"no request type",
         with("<NRequestType>zdvATMPOSNotificationRealTime</NRequestType>", ""),
         kMalformed,
         {"NData/NRequestType is missing"},
         kMalformed},
        {"other request type",
         with(">zdvATMPOSNotificationRealTime<", ">zdvOther<"),
         kWrongRequestType,
         {"NData/NRequestType is \"zdvOther\"", "expected zdvATMPOS"},
         kWrongRequestType},
        {"no password",
         with("<UserPassword>cHc=</UserPassword>", ""),
         kMalformed,
         {"NData/NAuth/UserPassword is missing"},
         kMalformed},
        {"no module",
         with("<ZDVModuleName>ATM01</ZDVModuleName>", ""),
         kMalformed,
         {"NData/DataStandard/ZDVModuleName is missing"},
         kMalformed},
        {"pair without a value",
         with("<ParamVal>12.50</ParamVal>", ""),
         kMalformed,
         {"DParam number 1 has no ParamVal"},
         kMalformed},
        {"no alarm type",
         with("<NType>ATM_POS Transaction</NType>", ""),
         kMalformed,
         {"NData/NType is missing"},
         kMalformed},
        {"elements swapped",
         with("<NType>ATM_POS Transaction</NType><DataStandard><ZDVModuleName>ATM01</ZDVModuleName>"
              "</DataStandard>",
              "<DataStandard><ZDVModuleName>ATM01</ZDVModuleName></DataStandard><NType>ATM_POS "
              "Transaction</NType>"),
         kMalformed,
         {"NData/NType is out of order"},
         kAccepted},
        {"unexpected element",
         with("</DataCustom>", "</DataCustom><Extra/>"),
         kMalformed,
         {"NData/Extra is not part of the request"},
         kAccepted},
        {"repeated element",
         with("<NType>", "<NType>A</NType><NType>"),
         kMalformed,
         {"NData/NType appears more than once"},
         kAccepted},
        {"markup in a value",
         with("<UserName>x</UserName>", "<UserName>x<b/></UserName>"),
         kMalformed,
         {"NData/NAuth/UserName/b is markup inside a text element"},
         kAccepted},
        {"value too long",
         with("<UserName>x</UserName>", "<UserName>" + std::string(256, 'u') + "</UserName>"),
         kMalformed,
         {"NData/NAuth/UserName is 256 bytes long; at most 255"},
         kAccepted},
        {"six pairs",
         with("<DataCustom>", "<DataCustom>" + sixParams),
         kMalformed,
         {"7 NData/DataCustom/DParam elements; at most 5"},
         kAccepted},
        {"password not base64",
         with("<UserPassword>cHc=</UserPassword>", "<UserPassword>pw!</UserPassword>"),
         kMalformed,
         {"NData/NAuth/UserPassword is not base64"},
         kAccepted},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        // Strictness is left out here, so this also fixes strict as the default.
        const CheckResult strict = CheckRequest(c.request, std::nullopt, codec);
        EXPECT_EQ(strict.code, c.code) << c.what << ": " << strict.description;
        for (const std::string& w : c.words) {
            EXPECT_NE(strict.description.find(w), std::string::npos)
                << c.what << ": " << strict.description;
        }
        const CheckResult lenient =
            CheckRequest(c.request, std::nullopt, codec, Strictness::Lenient);
        EXPECT_EQ(lenient.code, c.lenientCode) << c.what << ": " << lenient.description;
        // A fault that lenient checking accepts must still be reported in letThrough, so that it
        // doesn't pass unnoticed.
        if (c.code != c.lenientCode) {
            EXPECT_FALSE(lenient.letThrough.empty()) << c.what;
        }
    }
}

// A refusal of credentials never tells which part was wrong, nor echoes either.
TEST(CheckRequest, BadCredentialsSayNothingOfWhichOrWhat) {
    const Credentials creds{"teller", "secret1"};
    const Text8Codec codec("UTF-8");
    // One pair has the right user and a wrong password, the other the reverse; both must give the
    // same code and words.
    for (const auto& [user, password] :
         {std::pair{"teller", "wrong77"}, std::pair{"intruder", "secret1"}}) {
        const CheckResult r = CheckRequest(Request(user, password), creds, codec);
        EXPECT_EQ(r.code, kBadCredentials);
        EXPECT_EQ(r.description, "Authentication failed");
        // The match of the password is told apart from the user's: it is true for the unknown user
        // who gave the right password. That stays in the result and out of the description.
        EXPECT_EQ(r.passwordMatched, std::string(password) == "secret1");
    }
}

// A memo answers exactly what a fresh check would, whatever came before it on the thread: the same
// bytes again, a password of the same length, a request too large to keep, a malformed one.
TEST(CheckMemo, AnswersAsAFreshCheckWould) {
    const Credentials creds{"teller", "secret1"};
    const Text8Codec codec("UTF-8");
    const std::string right = Request("teller", "secret1");
    // Differs from the right request only in the last character of the password, so a memo that
    // compared lengths alone would give the wrong answer.
    const std::string wrong = Request("teller", "secret2");
    std::string large = Request("teller", "secret1");
    // The padding goes between two elements, so no value changes and only the size grows.
    large.insert(large.find("<NType>"), std::string(20000, ' '));
    // The order matters, since each step meets what the one before left behind: a repeat, a change
    // of password and back, a good request after a malformed one, a large one twice, and then
    // small ones again.
    const std::string stream[] = {right, right, wrong, wrong, right, "<NData>",
                                  right, large, large, wrong, right};
    // A single memo serves the whole stream, so that leftovers can show. It is strict, as the
    // plain call it is compared with is by default.
    CheckMemo memo(creds, codec, Strictness::Strict);
    for (std::size_t i = 0; i < std::size(stream); ++i) {
        const CheckResult got = memo.Check(stream[i]);
        const CheckResult want = CheckRequest(stream[i], creds, codec);
        EXPECT_EQ(got.code, want.code) << i;
        EXPECT_EQ(got.description, want.description) << i;
        EXPECT_EQ(got.passwordMatched, want.passwordMatched) << i;
        EXPECT_EQ(got.notification.has_value(), want.notification.has_value()) << i;
        // The line above has already reported a difference; this only keeps an absent notification
        // from being read.
        if (got.notification && want.notification) {
            EXPECT_EQ(got.notification->userName, want.notification->userName) << i;
            EXPECT_EQ(got.notification->fields, want.notification->fields) << i;
        }
    }
    // Codes known beforehand, so that the memo and the fresh check can't pass by being wrong in
    // the same way.
    EXPECT_EQ(memo.Check(right).code, kAccepted);
    EXPECT_EQ(memo.Check(wrong).code, kBadCredentials);
}

TEST(BuildReply, IsReadByTheClientAsCodeAndDescription) {
    const Text8Codec codec("UTF-8");
    for (const int code : {0, 1, 2, 3, 4, 5, 9}) {
        const auto report = ReadReply(BuildReply(code, DescribeCode(code), codec), codec);
        EXPECT_TRUE(report.has_value()) << code;
        // Goes on to the next code, as there is no report to read the fields from.
        if (!(report.has_value())) {
            continue;
        }
        EXPECT_EQ(report->code, std::to_string(code));
        EXPECT_EQ(report->description, DescribeCode(code));
    }
    // The plain acceptance has to fit the 512 bytes as well, with its description whole.
    EXPECT_LE(BuildReply(0, DescribeCode(0), codec).size(), 512u);
}

}  // namespace
}  // namespace zdv::server

namespace zdv::server {
namespace {

std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Whatever the request holds, its reply is one well-formed document of at most 512 bytes that
// the client reads: the description is cut after escaping, at a character boundary.
TEST(BuildReply, EveryReplyFitsTheClientsReceiveAndStaysWellFormed) {
    const std::string good = test::Compose(test::FreshNotification());
    // The request type is quoted back in the description of a wrong type, which makes it a way to
    // get chosen text into the reply.
    const auto withType = [&good](const std::string& type) {
        std::string r = good;
        const std::string from = "zdvATMPOSNotificationRealTime";
        return r.replace(r.find(from), from.size(), type);
    };
    struct Case {
        const char* what;
        std::string request;
    };
    // Each case strains the cut in its own way. The unknown element is far longer than a whole
    // reply. The 65 ampersands are single bytes once read but five each when escaped again, 325 in
    // all, so the length must be counted after escaping. The 63 letters put the two-byte character
    // at bytes 64 and 65, where a cut after 64 bytes would split it.
    const Case cases[] = {
        {"a 100,000-character unknown element",
         std::string(good).insert(good.find("</NData>"), "<" + std::string(100000, 'x') + "/>")},
        {"65 escaped ampersands in a value", withType(Repeated("&amp;", 65))},
        {"a two-byte character across the cut", withType(std::string(63, 'e') + "\xc3\xa9tail")},
        {"many two-byte characters", withType(std::string(2000, 'a') + "\xc3\xa9")},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        const CheckResult checked = CheckRequest(c.request, std::nullopt, codec);
        EXPECT_NE(checked.code, kAccepted) << c.what;
        // The check bounds its own description, before BuildReply cuts it further if need be.
        EXPECT_LE(checked.description.size(), 400u) << c.what;
        const std::string reply = BuildReply(checked.code, checked.description, codec);
        EXPECT_LE(reply.size(), REPLY_BUFFER_SIZE) << c.what;
        const auto read = ReadReply(reply, codec);
        // Stops the test here, since the lines below read from the report.
        ASSERT_TRUE(read.has_value()) << c.what << ": " << reply;
        EXPECT_EQ(read->code, std::to_string(checked.code)) << c.what;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // what the client read is a prefix of the full description.
        EXPECT_EQ(checked.description.rfind(read->description, 0), 0u)
            << c.what << ": the description is cut, not changed";
    }
    // A description far past the limit, in a one-byte encoding too.
    for (const char* encoding : {"UTF-8", "ISO-8859-1"}) {
        const Text8Codec other(encoding);
        // Each of the 5000 characters takes four bytes when escaped, 20,000 in all, so nearly all
        // of it has to go, and no entity may be left half cut.
        const std::string reply = BuildReply(1, std::string(5000, '<'), other);
        EXPECT_LE(reply.size(), REPLY_BUFFER_SIZE) << encoding;
        EXPECT_TRUE(ReadReply(reply, other).has_value()) << encoding;
    }
}

}  // namespace
}  // namespace zdv::server
