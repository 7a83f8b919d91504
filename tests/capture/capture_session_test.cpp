// An exchange as a line of the session: what the stand-in's record would hold of it, read back
// by --replay; never the password.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/capture_session.h"
#include "cli/replay.h"
#include "tests/support/requests.h"

namespace zdv::test {
namespace {

using nlohmann::json;

// The description repeats the card number that Exchanged puts in the Card field, so the masking
// test can show that a mask on the field reaches the reply's text too.
const std::string kReport =
    "<NResponse><ResponseStandard><RCode>51</RCode><RDescription>Declined: card 4111111111111111"
    "</RDescription></ResponseStandard></NResponse>";

// An empty reply stands for none: replied and replyWhole both come out false, even with whole left
// at its default of true.
capture::Exchange Exchanged(std::string reply, bool whole = true) {
    Notification n = WithFields({{"Card", "4111111111111111"}, {"Amount", "12.50"}});
    n.password = "s3cret";
    capture::Exchange x;
    x.client.address = {127, 0, 0, 1};
    x.client.port = 40000;
    x.request = Compose(n);
    x.reply = std::move(reply);
    x.replied = !x.reply.empty();
    x.replyWhole = whole && x.replied;
    // The line's time drops the fraction: 123.4 ms is written as .123. A double of this size still
    // holds steps finer than a thousandth of a millisecond, so adding 2.5 and taking the
    // difference gives exactly 2.5 for handling_ms.
    x.requestMs = 1'766'000'000'123.4;
    x.replyMs = x.requestMs + 2.5;
    return x;
}

json LineOf(const capture::Exchange& x, const std::vector<std::string>& masks = {}) {
    const Text8Codec codec("UTF-8");
    ReplyReader replies(codec);
    const std::string line = cli::ExchangeLine(x, masks, replies);
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // This literal belongs to the password set in Exchanged; change the two together, or the check
    // passes without looking for anything real.
    EXPECT_EQ(line.find("czNjcmV0"), std::string::npos) << line;  // nor its base64
    return json::parse(line);
}

TEST(CaptureSession, AReportGivesTheRecordsLine) {
    const capture::Exchange x = Exchanged(kReport);
    const json line = LineOf(x);
    EXPECT_EQ(line["time"], "2025-12-17T19:33:20.123Z");
    EXPECT_EQ(line["peer"], "127.0.0.1:40000");
    EXPECT_EQ(line["bytes"], x.request.size());
    EXPECT_EQ(line["handling_ms"], 2.5);
    EXPECT_EQ(line["code"], 51);
    EXPECT_EQ(line["description"], "Declined: card 4111111111111111");
    EXPECT_EQ(line["user"], FreshNotification().userName);
    EXPECT_EQ(line["fields"], json::parse(R"([{"name":"Card","value":"4111111111111111"},
                                              {"name":"Amount","value":"12.50"}])"));
    EXPECT_EQ(line["password"], json::parse(R"({"given":true,"matched":null})"));
    EXPECT_FALSE(line.contains("reply"));
}

// What the line holds of the reply, for each way a reply can fall short of a report.
TEST(CaptureSession, AReplyThatIsNoReportHasNoCode) {
    // The cut reply's 40 bytes end just after "51</", so the code's digits are there and must
    // still not be reported. It has arrived but is not whole, so its line has reply_bytes and no
    // reply; with no reply at all, both keys are absent.
    const struct {
        const char* name;
        capture::Exchange x;
        bool replyKept;
    } cases[] = {
        {"not a report", Exchanged("BUSY, try later"), true},
        {"cut short", Exchanged(kReport.substr(0, 40), false), false},
        {"none", Exchanged(""), false},
    };
    for (const auto& c : cases) {
        const json line = LineOf(c.x);
        // Looking up a key in a const json needs the key to be there, so the line has to carry an
        // explicit null.
        EXPECT_TRUE(line["code"].is_null()) << c.name;
        EXPECT_TRUE(line["description"].is_null()) << c.name;
        EXPECT_EQ(line.contains("reply"), c.replyKept) << c.name;
        EXPECT_EQ(line.contains("reply_bytes"), c.x.replied) << c.name;
    }
    EXPECT_EQ(LineOf(cases[0].x)["reply"], "BUSY, try later");
}

TEST(CaptureSession, AMaskedFieldIsMaskedWhereverItShows) {
    const json line = LineOf(Exchanged(kReport), {"Card"});
    // The first six and last four of the 16 digits stay, with six stars between them.
    EXPECT_EQ(line["fields"][0]["value"], "411111******1111");
    EXPECT_EQ(line["description"], "Declined: card 411111******1111");
    EXPECT_EQ(line["masked"], json::array({"Card"}));
}

TEST(CaptureSession, ReplayReadsTheLinesBack) {
    const Text8Codec codec("UTF-8");
    ReplyReader replies(codec);
    const std::string text = cli::ExchangeLine(Exchanged(kReport), {}, replies) + "\n" +
                             cli::ExchangeLine(Exchanged("BUSY"), {}, replies) + "\n";
    const auto recording = cli::ParseRecording(text, codec);
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_EQ(recording->requests.size(), 2U);
    EXPECT_EQ(recording->requests[0].code, "51");
    EXPECT_FALSE(recording->requests[1].code);  // nothing to compare the reply's code with
    // The flag comes from the line's password object; the password itself is not in the line to be
    // read back.
    EXPECT_TRUE(recording->requests[0].passwordGiven);
    EXPECT_EQ(recording->requests[0].notification.fields.size(), 2U);
}

}  // namespace
}  // namespace zdv::test
