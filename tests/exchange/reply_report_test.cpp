#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "exchange/reply_memo.h"
#include "exchange/reply_report.h"
#include "tests/support/recording_services.h"

namespace zdv {
namespace {

TEST(ReadReply, ReadsCodeAndDescriptionWhereTheyAreExpected) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::u16string> report;  // the formatted report, or none
    };
    const Case cases[] = {
        {"plain",
         "<Reply><ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription>"
         "</ResponseStandard></Reply>",
         u"Response from server\nReturn Code: 0\nDescription: OK"},
        {"root name not looked at, other elements ignored",
         "<X a='1'><Other/><ResponseStandard><Noise>n</Noise><RDescription>d</RDescription>"
         "<RCode>7</RCode></ResponseStandard></X>",
         u"Response from server\nReturn Code: 7\nDescription: d"},
        {"nested code text concatenated",
         "<r><ResponseStandard><RCode>1<b>2</b>3</RCode><RDescription>x</RDescription>"
         "</ResponseStandard></r>",
         u"Response from server\nReturn Code: 123\nDescription: x"},
        {"empty description",
         "<r><ResponseStandard><RCode>5</RCode><RDescription/></ResponseStandard></r>",
         u"Response from server\nReturn Code: 5\nDescription: "},
        {"first of each is used",
         "<r><ResponseStandard><RCode>1</RCode><RCode>2</RCode><RDescription>a</RDescription>"
         "</ResponseStandard><ResponseStandard><RCode>9</RCode></ResponseStandard></r>",
         u"Response from server\nReturn Code: 1\nDescription: a"},
        {"escaped text",
         "<r><ResponseStandard><RCode>&lt;1&gt;</RCode><RDescription>a &amp; b"
         "</RDescription></ResponseStandard></r>",
         u"Response from server\nReturn Code: <1>\nDescription: a & b"},
        {"root named ResponseStandard",
         "<ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription></ResponseStandard>",
         std::nullopt},
        {"no description", "<r><ResponseStandard><RCode>0</RCode></ResponseStandard></r>",
         std::nullopt},
        {"no code", "<r><ResponseStandard><RDescription>d</RDescription></ResponseStandard></r>",
         std::nullopt},
        {"result elements too deep",
         "<r><x><ResponseStandard><RCode>0</RCode><RDescription>d</RDescription>"
         "</ResponseStandard></x></r>",
         std::nullopt},
        {"not XML", "Unable to receive responce from server", std::nullopt},
        {"cut off", "<r><ResponseStandard><RCode>0</RCode><RDescri", std::nullopt},
        {"empty", "", std::nullopt},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        const std::optional<ReplyReport> report = ReadReply(c.reply, codec);
        EXPECT_EQ(report.has_value(), c.report.has_value()) << c.what;
        if (report.has_value() != c.report.has_value()) {
            continue;
        }
        if (report) {
            EXPECT_EQ(FormatReport(*report), *c.report) << c.what;
        }
    }
}

TEST(ReadReply, Latin1ReplyComesBackAsUtf16) {
    const Text8Codec latin1("ISO-8859-1");
    const auto report = ReadReply(
        "<r><ResponseStandard><RCode>0</RCode><RDescription>re\xe7u</RDescription>"
        "</ResponseStandard></r>",
        latin1);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->description, u"re\u00e7u");
}

// A memo reads as a fresh read would, whatever it read before: a repeat, a reply that differs in
// one byte, one with nothing to report, one that differs only past a zero byte.
TEST(ReplyMemo, ReadsAsAFreshReadWould) {
    const Text8Codec codec("UTF-8");
    const std::string zero =
        "<r><ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription>"
        "</ResponseStandard></r>";
    std::string one = zero;
    one[one.find("0</RCode>")] = '1';
    const std::string stream[] = {
        zero, zero, one, "not xml", zero, one, one, zero + std::string(1, '\0') + "tail", zero};
    ReplyMemo memo;
    for (std::size_t i = 0; i < std::size(stream); ++i) {
        const std::optional<ReplyReport> got = memo.Read(stream[i], codec);
        const std::optional<ReplyReport> want = ReadReply(stream[i], codec);
        EXPECT_EQ(got.has_value(), want.has_value()) << i;
        if (got && want) {
            EXPECT_EQ(got->code, want->code) << i;
            EXPECT_EQ(got->description, want->description) << i;
        }
    }
}

TEST(ReportReply, ShowsABoxWhenInteractiveAndWritesTheOutputWhenQuiet) {
    const std::string reply =
        "<r><ResponseStandard><RCode>3</RCode><RDescription>Denied</RDescription>"
        "</ResponseStandard></r>";
    const std::u16string text = u"Response from server\nReturn Code: 3\nDescription: Denied";
    const Text8Codec codec("UTF-8");
    {
        test::RecordingServices services;
        ASSERT_TRUE(ReportReply(reply, ReportMode::Interactive, services, codec).has_value());
        ASSERT_EQ(services.Messages().size(), 1u);
        EXPECT_EQ(services.Messages()[0].text, text);
        EXPECT_EQ(services.Messages()[0].caption, u"Response From Server");
        EXPECT_EQ(services.Messages()[0].icon, MessageIcon::None);
        EXPECT_TRUE(services.Debug().empty());
    }
    {
        test::RecordingServices services;
        ASSERT_TRUE(ReportReply(reply, ReportMode::Quiet, services, codec).has_value());
        EXPECT_TRUE(services.Messages().empty());
        EXPECT_EQ(services.Debug(), std::vector<std::u16string>{text});
    }
}

TEST(ReportReply, SilentWhenThereIsNothingToReport) {
    const Text8Codec codec("UTF-8");
    for (const ReportMode mode : {ReportMode::Interactive, ReportMode::Quiet}) {
        test::RecordingServices services;
        EXPECT_FALSE(ReportReply("<r/>", mode, services, codec).has_value());
        EXPECT_TRUE(services.Messages().empty());
        EXPECT_TRUE(services.Debug().empty());
    }
}

}  // namespace
}  // namespace zdv
