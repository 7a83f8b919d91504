/*
 * Checks how a reply's bytes become a report and how CycleReport passes a cycle's events on to the
 * reply buffer, the timer and the sink. ReadReply gives a code and a description or nothing at
 * all, and FormatReport turns them into the text shown. CycleReport takes that result in Replied,
 * after Sent has emptied the buffer. Its failures are tested by themselves, so the buffer still
 * holds its earlier text unless the failure writes a message of its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/cycle_report.h"
#include "exchange/reply_report.h"
#include "tests/support/recording_sink.h"

namespace zdv {
namespace {

TEST(ReadReply, ReadsCodeAndDescriptionWhereTheyAreExpected) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::string> report;  // the formatted report, or none
    };
    // Both elements are needed, and they must sit in a ResponseStandard directly below the root,
    // in either order. An empty description still counts as present. Only the first
    // ResponseStandard is read, and in it the first code, so the 2 and the 9 are ignored. Text in
    // nested elements is joined, which makes 1, 2 and 3 the code 123.
    const Case cases[] = {
        {"plain",
         "<Reply><ResponseStandard><RCode>0</RCode><RDescription>OK</RDescription>"
         "</ResponseStandard></Reply>",
         "Response from server\nReturn Code: 0\nDescription: OK"},
        {"root name not looked at, other elements ignored",
         "<X a='1'><Other/><ResponseStandard><Noise>n</Noise><RDescription>d</RDescription>"
         "<RCode>7</RCode></ResponseStandard></X>",
         "Response from server\nReturn Code: 7\nDescription: d"},
        {"nested code text concatenated",
         "<r><ResponseStandard><RCode>1<b>2</b>3</RCode><RDescription>x</RDescription>"
         "</ResponseStandard></r>",
         "Response from server\nReturn Code: 123\nDescription: x"},
        {"empty description",
         "<r><ResponseStandard><RCode>5</RCode><RDescription/></ResponseStandard></r>",
         "Response from server\nReturn Code: 5\nDescription: "},
        {"first of each is used",
         "<r><ResponseStandard><RCode>1</RCode><RCode>2</RCode><RDescription>a</RDescription>"
         "</ResponseStandard><ResponseStandard><RCode>9</RCode></ResponseStandard></r>",
         "Response from server\nReturn Code: 1\nDescription: a"},
        {"escaped text",
         "<r><ResponseStandard><RCode>&lt;1&gt;</RCode><RDescription>a &amp; b"
         "</RDescription></ResponseStandard></r>",
         "Response from server\nReturn Code: <1>\nDescription: a & b"},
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
        // After a mismatch there is nothing left to compare. Past this point both sides hold a
        // value or neither does, so testing report alone is enough to dereference both.
        if (report.has_value() != c.report.has_value()) {
            continue;
        }
        if (report) {
            EXPECT_EQ(FormatReport(*report), *c.report) << c.what;
        }
    }
}

TEST(ReadReply, Latin1ReplyComesBackIn8BitText) {
    const Text8Codec latin1("ISO-8859-1");
    // The escape \xe7 ends before the u, which is not a hex digit, so the text is four bytes long.
    const auto report = ReadReply(
        "<r><ResponseStandard><RCode>0</RCode><RDescription>re\xe7u</RDescription>"
        "</ResponseStandard></r>",
        latin1);
    ASSERT_TRUE(report.has_value());
    // The description comes back in the codec's encoding: one byte E7, where UTF-8 would have the
    // two bytes C3 A7.
    EXPECT_EQ(report->description, "re\xe7u");
}

// The reply as the dialog shows it: the buffer holds the bytes, a readable reply is one report.
TEST(CycleReport, AReplyFillsTheBufferAndIsReportedWhenItCanBeRead) {
    const std::string reply =
        "<r><ResponseStandard><RCode>3</RCode><RDescription>Denied</RDescription>"
        "</ResponseStandard></r>";
    const Text8Codec codec("UTF-8");
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<test::RecordingSink::Entry> reports;
    };
    const Case cases[] = {
        {"readable",
         reply,
         {{ReportSink::Kind::Reply, "Response from server\nReturn Code: 3\nDescription: Denied"}}},
        {"nothing to report", "<r/>", {}},
        {"not XML", "Unable to receive", {}},
    };
    for (const Case& c : cases) {
        ReplyBuffer buffer;
        // Gives the buffer some text to lose, so the check after Sent shows that it was really
        // emptied.
        buffer.Assign("earlier");
        test::RecordingSink sink;
        CycleReport report(buffer, sink, 250);
        report.Sent();
        EXPECT_EQ(buffer.Text(), "") << c.what << ": emptied for the receive";
        // The buffer takes the raw bytes and the sink the parsed report, so an unreadable reply
        // still shows up in the buffer while nothing is reported.
        report.Replied(c.bytes, ReadReply(c.bytes, codec));
        EXPECT_EQ(buffer.Text(), c.bytes) << c.what;
        EXPECT_EQ(sink.Reports(), c.reports) << c.what;
        // One entry for Sent and Replied together: the timer is armed once per cycle, whether or
        // not the reply could be read.
        EXPECT_EQ(sink.TimerArms(), std::vector<int>{250}) << c.what;
    }
}

TEST(CycleReport, OnlyConnectAndReceiveFailuresAreReported) {
    using K = ReportSink::Kind;
    struct Case {
        ExchangePhase phase;
        ExchangeOutcome outcome;
        std::vector<test::RecordingSink::Entry> reports;
        std::string buffer;
    };
    // The outcome decides and not the phase alone: in the receive phase a failure is reported and
    // also written into the buffer, while a timeout or a cancel leaves no trace. A failed connect
    // is reported but does not touch the buffer.
    const Case cases[] = {
        {ExchangePhase::Connect,
         ExchangeOutcome::ConnectFailed,
         {{K::Failure, "Unable to connect to server."}},
         "earlier"},
        {ExchangePhase::Receive,
         ExchangeOutcome::ReceiveFailed,
         {{K::Failure, "Unable to receive responce from server"}},
         "Unable to receive responce from server"},
        {ExchangePhase::Send, ExchangeOutcome::SendFailed, {}, "earlier"},
        {ExchangePhase::Receive, ExchangeOutcome::TimedOut, {}, "earlier"},
        {ExchangePhase::Receive, ExchangeOutcome::Cancelled, {}, "earlier"},
    };
    for (const Case& c : cases) {
        ReplyBuffer buffer;
        buffer.Assign("earlier");
        test::RecordingSink sink;
        CycleReport report(buffer, sink, 1000);
        // Called without a Sent before it, so whatever changes in the buffer or the timer comes
        // from Failed itself.
        report.Failed(c.phase, c.outcome);
        // Each case has a different outcome, so its number is enough to find the one that failed.
        EXPECT_EQ(sink.Reports(), c.reports) << static_cast<int>(c.outcome);
        EXPECT_EQ(buffer.Text(), c.buffer) << static_cast<int>(c.outcome);
        // A failure never arms the timer by itself; in a whole cycle that has happened by the time
        // the request is sent.
        EXPECT_TRUE(sink.TimerArms().empty());
    }
}

}  // namespace
}  // namespace zdv
