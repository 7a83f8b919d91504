/*
 * Checks the plan that PlanAnswer makes for a reply: which bytes to write, when to write them, and
 * when and how the connection ends. No server or socket takes part, since the plan is plain data
 * with times counted from its start. The parameterised test compares the timing of each fault mode
 * in its table, and the two single tests look at plans made without delays and at the bytes of the
 * faulty replies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange/reply_report.h"
#include "server/fault_plan.h"
#include "server/reply_xml.h"
#include "server/return_code.h"

namespace zdv::server {
namespace {

using namespace std::chrono_literals;
using End = AnswerPlan::End;

// The expected plan for one fault mode. writesAt holds one time for each write, so an empty list
// means that nothing is sent.
struct PlanCase {
    FaultMode fault;
    std::vector<std::chrono::milliseconds> writesAt;
    std::chrono::milliseconds closeAt;
    End end;
    bool wholeReply;  // the writes put together are the normal reply
};

// GoogleTest finds this by its name and argument type, and prints the mode in place of the raw
// bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << FaultModeName(c.fault);
}

class FaultPlanTest : public testing::TestWithParam<PlanCase> {
  protected:
    Text8Codec m_codec{"UTF-8"};
};

// A script's delay of 100 ms and a fault pause of 40 ms: each mode's times, read off the plan
// rather than a clock.
TEST_P(FaultPlanTest, EachModeWritesAndEndsWhenItShould) {
    const PlanCase& c = GetParam();
    const std::string normal = BuildReply(kBadCredentials, "Authentication failed", m_codec);
    const AnswerPlan plan = PlanAnswer({kBadCredentials, "Authentication failed", nullptr}, c.fault,
                                       {100ms, 40ms}, m_codec);
    std::vector<std::chrono::milliseconds> at;
    std::string written;
    // Joining the writes lets a split reply be compared with the normal one, wherever the cuts
    // fall.
    for (const auto& [when, bytes] : plan.writes) {
        at.push_back(when);
        written += bytes;
    }
    EXPECT_EQ(at, c.writesAt);
    EXPECT_EQ(plan.closeAt, c.closeAt);
    EXPECT_EQ(plan.end, c.end);
    EXPECT_FALSE(plan.AtOnce());
    if (c.wholeReply) {
        EXPECT_EQ(written, normal);
    }
}

// With the 100 ms delay and the 40 ms pause, Delay writes at 100 + 40 = 140 ms, and Split writes
// three parts at 100, 140 and 180 ms. The close falls on the last write, or at 100 ms when there
// is none.
INSTANTIATE_TEST_SUITE_P(
    Modes, FaultPlanTest,
    testing::Values(PlanCase{FaultMode::None, {100ms}, 100ms, End::Close, true},
                    PlanCase{FaultMode::Delay, {140ms}, 140ms, End::Close, true},
                    PlanCase{FaultMode::Split, {100ms, 140ms, 180ms}, 180ms, End::Close, true},
                    PlanCase{FaultMode::Close, {}, 100ms, End::Close, false},
                    PlanCase{FaultMode::Silent, {}, 100ms, End::Hold, false},
                    PlanCase{FaultMode::Reset, {}, 100ms, End::Reset, false},
                    PlanCase{FaultMode::Garbage, {100ms}, 100ms, End::Close, false},
                    PlanCase{FaultMode::Oversize, {100ms}, 100ms, End::Close, false}),
    [](const testing::TestParamInfo<PlanCase>& info) {
        // The mode's name becomes part of the test's name, so it has to be unique and made of
        // letters, digits or underscores.
        return std::string(FaultModeName(info.param.fault));
    });

TEST(FaultPlan, TheUsualAnswerGoesAtOnceAsBuiltAndOnlySilenceHolds) {
    const Text8Codec codec("UTF-8");
    const std::string built = "prebuilt reply";
    const AnswerPlan usual =
        PlanAnswer({kAccepted, "Notification accepted", &built}, FaultMode::None, {}, codec);
    // Stops the test before the first write is indexed.
    ASSERT_EQ(usual.writes.size(), 1u);
    EXPECT_EQ(usual.writes[0].second, built);
    EXPECT_TRUE(usual.AtOnce());
    // A plan with no writes can still be carried out at once, as closing is all it does. Silent
    // cannot, because it holds the connection open.
    EXPECT_TRUE(PlanAnswer({kAccepted, "x", nullptr}, FaultMode::Close, {}, codec).AtOnce());
    EXPECT_FALSE(PlanAnswer({kAccepted, "x", nullptr}, FaultMode::Silent, {}, codec).AtOnce());
}

TEST(FaultPlan, OversizeIsWellFormedPastWhatAClientReadsAndGarbageIsNoReply) {
    const Text8Codec codec("UTF-8");
    const AnswerPlan over =
        PlanAnswer({kAccepted, "Notification accepted", nullptr}, FaultMode::Oversize, {}, codec);
    ASSERT_EQ(over.writes.size(), 1u);
    const std::string& big = over.writes[0].second;
    EXPECT_GT(big.size(), std::size_t{REPLY_BUFFER_SIZE});
    const auto whole = ReadReply(big, codec);
    // The size is the only fault in this reply: it passes REPLY_BUFFER_SIZE, yet it parses and
    // carries code 0 when nothing cuts it off.
    ASSERT_TRUE(whole.has_value()) << "well-formed when read whole";
    EXPECT_EQ(whole->code, "0");
    const AnswerPlan garbage =
        PlanAnswer({kAccepted, "Notification accepted", nullptr}, FaultMode::Garbage, {}, codec);
    ASSERT_EQ(garbage.writes.size(), 1u);
    EXPECT_FALSE(ReadReply(garbage.writes[0].second, codec).has_value());
}

}  // namespace
}  // namespace zdv::server
