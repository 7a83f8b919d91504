// Thresholds: what an expression means, how a run's figures are judged, and the verdict a run
// against the stand-in server gets through the program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "cli/threshold.h"
#include "server/reply_script.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"

namespace zdv::cli {
namespace {

using Metric = Threshold::Metric;
using Op = Threshold::Op;

// Each expression is reduced to one base unit, which Judge can then compare directly: latencies in
// milliseconds, so 1.5s is 1500 and 800us is 0.8, shares and percentiles as fractions, so 0.1% is
// 0.001 and p99.9 is 0.999, and rates in cycles a second.
TEST(Threshold, ReadsEachKindWithItsUnit) {
    struct Case {
        const char* text;
        Metric metric;
        Op op;
        double bound;
        double quantile = 0;
        bool service = false;
        const char* code = "";
        const char* step = nullptr;
    };
    // The last entry shows why step names may be quoted: a:b<c contains both the separator and a
    // comparison sign, and could not be told from the rest of the expression without quotes.
    const Case cases[] = {
        {"p99<250ms", Metric::Quantile, Op::Less, 250, 0.99},
        {"p99.9<=1.5s", Metric::Quantile, Op::LessOrEqual, 1500, 0.999},
        {"p50<800us", Metric::Quantile, Op::Less, 0.8, 0.5},
        {"service:p90<20ms", Metric::Quantile, Op::Less, 20, 0.9, true},
        {"max<1s", Metric::Max, Op::Less, 1000},
        {"mean>=2ms", Metric::Mean, Op::GreaterOrEqual, 2},
        {"errors<0.1%", Metric::Errors, Op::Less, 0.001},
        {"rate>=950", Metric::Rate, Op::GreaterOrEqual, 950},
        {"rate>10/s", Metric::Rate, Op::Greater, 10},
        {"code:0>=99.9%", Metric::CodeShare, Op::GreaterOrEqual, 0.999, 0, false, "0"},
        {"code:-17<1%", Metric::CodeShare, Op::Less, 0.01, 0, false, "-17"},
        {"step:authorise:p95<100ms", Metric::Quantile, Op::Less, 100, 0.95, false, "", "authorise"},
        {R"(step:"a:b<c":errors<1%)", Metric::Errors, Op::Less, 0.01, 0, false, "", "a:b<c"},
    };
    for (const Case& c : cases) {
        const auto t = ParseThreshold(c.text);
        ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
        EXPECT_EQ(t->metric, c.metric) << c.text;
        EXPECT_EQ(t->op, c.op) << c.text;
        // Compared with a small tolerance, because dividing a percentage by 100 need not give
        // exactly the double written in the table.
        EXPECT_DOUBLE_EQ(t->bound, c.bound) << c.text;
        EXPECT_DOUBLE_EQ(t->quantile, c.quantile) << c.text;
        EXPECT_EQ(t->service, c.service) << c.text;
        EXPECT_EQ(t->code, c.code) << c.text;
        EXPECT_EQ(t->step.has_value(), c.step != nullptr) << c.text;
        if (c.step != nullptr) {
            EXPECT_EQ(*t->step, c.step);
        }
    }
}

// Words such as nan and inf are refused although common number parsers accept them: a comparison
// with nan is false, and an infinite bound would decide nothing. Negative bounds and a space
// before the unit are refused as well.
TEST(Threshold, ABadExpressionSaysWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"p99<250", "a latency needs its unit"},
        {"p99<250 ms", "a latency needs its unit"},
        {"p0<1ms", "a percentile is p followed by 0 to 100"},
        {"p100.5<1ms", "a percentile is p followed by 0 to 100"},
        {"errors<1", "a share is written in %"},
        {"code:0>=99", "a share is written in %"},
        {"rate>=9ms", "a rate is a number of cycles a second"},
        {"code:<1%", "code: needs the return code"},
        {"latency<5ms", "names no measure"},
        {"p99", "needs a comparison"},
        {"p99=5ms", "needs a comparison"},
        {"p99<ms", "needs a number"},
        {"p99<-1ms", "needs a number"},
        {"p99<nanms", "needs a number"},
        {"p99<infms", "needs a number"},
        {"errors<nan%", "needs a number"},
        {"rate>=inf", "needs a number"},
        {"service:errors<1%", "service: goes with a latency"},
        {"step:a:rate>5", "a step takes pN, max, mean or errors"},
        {"step:a=b:p5<1ms", "written in double quotes"},
        {R"(step:"a:p5<1ms)", "closing \""},
        {"step::p5<1ms", "needs the step's name"},
    };
    for (const auto& [text, says] : cases) {
        const auto t = ParseThreshold(text);
        ASSERT_FALSE(t.has_value()) << text;
        // The message has to quote the whole expression, so that a user who gives several
        // thresholds can see which one is meant.
        EXPECT_NE(t.error().find(std::string("--threshold \"") + text + "\""), std::string::npos)
            << t.error();
        EXPECT_NE(t.error().find(says), std::string::npos) << text << " -> " << t.error();
    }
}

// A run's figures, made by hand: 100 cycles of 1..100 ms, 3 failed, 10 of code 9, in 2 s.
LoadSummary HundredCycles() {
    LoadSummary s;
    // One cycle at each millisecond from 1 to 100 puts the median near 50, the mean at 50.5 and
    // the maximum at 100. The service time is a constant 0.5 ms, so a threshold that read the
    // wrong series would show it.
    for (int ms = 1; ms <= 100; ++ms) {
        s.cycle.Add(std::chrono::milliseconds(ms));
        s.service.Add(std::chrono::microseconds(500));
    }
    // The totals are set by hand and not derived from the latencies above, so they must be kept in
    // step with them: 100 cycles in 2 s is 50 a second, and the codes add up to 100.
    s.cycles = 100;
    s.failures = 3;
    s.codes = {{"0", 90}, {"9", 10}};
    s.seconds = 2;
    StepFigures step;
    step.name = "authorise";
    step.runs = 50;
    step.failures = 1;
    step.latency.Add(std::chrono::milliseconds(7));
    s.steps.push_back(std::move(step));
    // A step that did not run: its runs stay at zero and it has no latencies, which is the case
    // where there is nothing to judge.
    StepFigures never;
    never.name = "never sent";
    s.steps.push_back(std::move(never));
    return s;
}

TEST(Threshold, EachIsJudgedOnWhatTheRunMeasured) {
    struct Case {
        const char* text;
        bool held;
        const char* shown;
    };
    // Several bounds sit exactly on the measured value to tell strict from inclusive: 3 failures
    // in 100 break errors<3% but keep errors<=3%, and 50 a second keeps rate>=50 but breaks
    // rate>50. A code that did not occur counts as a share of 0 %, not as unmeasured.
    const Case cases[] = {
        {"p50<60ms", true, "50.0"},
        {"p50<40ms", false, "50.0"},
        {"p99<=100ms", true, "9"},
        {"max<99ms", false, "10"},
        {"mean<52ms", true, "50"},
        {"service:p99<1ms", true, "0.5"},
        {"service:p99<0.4ms", false, "0.5"},
        {"errors<5%", true, "3.000 %"},
        {"errors<3%", false, "3.000 %"},
        {"errors<=3%", true, "3.000 %"},
        {"rate>=50", true, "50.0/s"},
        {"rate>50", false, "50.0/s"},
        {"code:0>=90%", true, "90.000 %"},
        {"code:9<10%", false, "10.000 %"},
        {"code:5<1%", true, "0.000 %"},
        {"step:authorise:errors<2.5%", true, "2.000 %"},
        {"step:authorise:p95<5ms", false, "7"},
        // Nothing measured never holds, whatever the bound.
        {"step:never sent:p95<1s", false, "none"},
        {"step:never sent:errors<100%", false, "none"},
    };
    const LoadSummary s = HundredCycles();
    for (const Case& c : cases) {
        const std::vector<Threshold> thresholds = {*ParseThreshold(c.text)};
        const auto results = Judge(thresholds, s, false);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].held, c.held) << c.text << " measured " << results[0].valueText;
        // Only the start of the text is compared, so an entry such as "9" for p99 leaves room for
        // how finely the latency is resolved.
        EXPECT_TRUE(results[0].valueText.starts_with(c.shown))
            << c.text << ": " << results[0].valueText;
        EXPECT_EQ(results[0].written, c.text);
    }
    const std::vector<Threshold> none = {*ParseThreshold("p99<1s"), *ParseThreshold("errors<1%"),
                                         *ParseThreshold("rate>0")};
    for (const ThresholdResult& r : Judge(none, LoadSummary{}, false)) {
        EXPECT_FALSE(r.held) << r.written << ": a run of no cycles keeps no bound";
        EXPECT_EQ(r.valueText, "none");
    }
    LoadSummary flows = HundredCycles();
    // With 40 passes in 2 s the rate is 20 a second; counting the 100 cycles would give 50. The
    // last argument of Judge makes this choice, and the text shows which figure was used.
    flows.passes = 40;
    const std::vector<Threshold> rate = {*ParseThreshold("rate>=20")};
    EXPECT_EQ(Judge(rate, flows, true)[0].valueText, "20.0/s")
        << "a scenario's rate is its passes'";
}

// Adds nothing to the arguments, so each caller passes --server and --port itself.
test::Finished Notify(const std::vector<std::string>& args) {
    return test::RunToEnd(test::ProgramPath("ZDV_CLI_BIN"), args);
}

// Through the program: the verdict is the thresholds', failed cycles count only through them.
TEST(Threshold, TheRunsVerdictIsItsThresholds) {
    server::ServerOptions rejecting;
    rejecting.port = 0;
    rejecting.quiet = true;
    // Rejecting every fourth request gives 10 rejections in any 40 in a row. The share is
    // therefore exactly 25 % in each run below, even though several runs share this server, and
    // code:9<=25% can sit right on its bound.
    rejecting.rejectEvery = 4;
    const test::StandIn quarter(rejecting);
    const test::StandIn slow(server::FaultMode::Delay, 30);
    const auto load = [](const test::StandIn& server, std::vector<std::string> more) {
        std::vector<std::string> args = {
            "--server", "127.0.0.1", "--port",        std::to_string(server.Port()),
            "--count",  "40",        "--concurrency", "4"};
        args.insert(args.end(), more.begin(), more.end());
        return Notify(args);
    };
    struct Case {
        const test::StandIn* server;
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    // Exit 0 means that all thresholds held and 11 that one failed. Exit 9 is the plain verdict on
    // failed cycles, which applies only when no threshold is given.
    const Case cases[] = {
        {&quarter,
         {"--threshold", "code:9<=25%", "--threshold", "code:0>=75%"},
         0,
         "threshold code:9<=25%: 25.000 %  ok\nthreshold code:0>=75%: 75.000 %  ok\n"},
        {&quarter, {"--threshold", "code:9<20%"}, 11, "threshold code:9<20%: 25.000 %  FAILED"},
        // Every fourth cycle fails its --expect-code: without thresholds exit 9, with them the
        // errors threshold decides.
        {&quarter, {"--expect-code", "0"}, 9, "failures: 10"},
        {&quarter, {"--expect-code", "0", "--threshold", "errors<30%"}, 0, "25.000 %  ok"},
        {&quarter, {"--expect-code", "0", "--threshold", "errors<10%"}, 11, "25.000 %  FAILED"},
        {&slow, {"--threshold", "p50>=25ms", "--threshold", "max<5s"}, 0, "  ok\n"},
        {&slow, {"--threshold", "p99<10ms"}, 11, "threshold p99<10ms: "},
        {&slow, {"--threshold", "rate>100000"}, 11, "/s  FAILED"},
    };
    for (const Case& c : cases) {
        const test::Finished r = load(*c.server, c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args.back() << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args.back() << "\n" << r.out;
    }
    const test::Finished json = load(quarter, {"--json", "--threshold", "code:9<20%"});
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j["thresholds"].size(), 1u);
    EXPECT_EQ(j["thresholds"][0]["threshold"], "code:9<20%");
    // The JSON gives the measured share as a fraction, 0.25, while the expression and the text
    // output use percent.
    EXPECT_DOUBLE_EQ(j["thresholds"][0]["value"].get<double>(), 0.25);
    EXPECT_EQ(j["thresholds"][0]["held"], false);
}

// --abort-on-fail ends a run that can no longer pass, long before its end: an error share after
// 1,000 cycles, a max at the first cycle past it.
TEST(Threshold, AbortOnFailEndsARunThatCannotPass) {
    server::ServerOptions rejecting;
    rejecting.port = 0;
    rejecting.quiet = true;
    // Half of the requests are rejected, far above the 10 % allowed, so the outcome does not hang
    // on chance once enough cycles have run.
    rejecting.rejectEvery = 2;
    const test::StandIn half(rejecting);
    const test::StandIn slow(server::FaultMode::Delay, 30);
    const auto port = [](const test::StandIn& s) { return std::to_string(s.Port()); };
    // Taken before both aborted runs, so the single time check after them covers the two together.
    const auto started = std::chrono::steady_clock::now();
    const test::Finished errors = Notify(
        {"--server", "127.0.0.1", "--port", port(half), "--count", "200000", "--concurrency", "2",
         "--expect-code", "0", "--threshold", "errors<10%", "--abort-on-fail", "--json"});
    EXPECT_EQ(errors.exit, 11) << errors.out << errors.err;
    const auto j = nlohmann::json::parse(errors.out);
    EXPECT_GE(j["cycles"].get<int>(), 1000);
    EXPECT_LT(j["cycles"].get<int>(), 200000);
    EXPECT_NE(j["aborted_by"].get<std::string>().find("errors<10%: "), std::string::npos)
        << errors.out;
    EXPECT_EQ(j["thresholds"][0]["held"], false);
    // Stopping on a threshold is reported through aborted_by and is kept apart from an interrupted
    // run.
    EXPECT_EQ(j["interrupted"], false);

    const test::Finished max =
        Notify({"--server", "127.0.0.1", "--port", port(slow), "--duration", "60s", "--threshold",
                "p50<1s", "--threshold", "max<10ms", "--abort-on-fail"});
    EXPECT_EQ(max.exit, 11) << max.out << max.err;
    // The p50 bound can still be met, so the message has to name the other one. A maximum cannot
    // come down again, which is why one slow cycle is enough to end the run.
    EXPECT_NE(max.out.find("aborted: a threshold can no longer be met: max<10ms: a cycle took"),
              std::string::npos)
        << max.out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "both ended long before their count or duration";

    // A bound that holds does not end the run.
    const test::Finished held =
        Notify({"--server", "127.0.0.1", "--port", port(half), "--count", "50", "--threshold",
                "max<10s", "--threshold", "errors<60%", "--abort-on-fail", "--expect-code", "0"});
    // Half of the 50 cycles fail --expect-code, 50 % against a bound of 60 %, so the run passes
    // with 0 instead of 9 and completes its count.
    EXPECT_EQ(held.exit, 0) << held.out;
    EXPECT_NE(held.out.find("cycles: 50 "), std::string::npos) << held.out;
}

// A threshold that cannot be judged is refused with exit 2 before anything is sent: one without a
// load, one for a step without a scenario, one that does not parse, and an abort option with no
// threshold to act on.
TEST(Threshold, OnlyALoadTakesThem) {
    const test::StandIn server;
    const std::string port = std::to_string(server.Port());
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--threshold", "p99<1s"}, "--threshold needs --count or --duration"},
        {{"--count", "2", "--threshold", "step:a:p99<1s"}, "a step's threshold needs --scenario"},
        {{"--count", "2", "--threshold", "p99<1"}, "a latency needs its unit"},
        {{"--count", "2", "--abort-on-fail"}, "--abort-on-fail requires --threshold"},
    };
    for (const auto& [more, says] : cases) {
        std::vector<std::string> args = {"--server", "127.0.0.1", "--port", port};
        args.insert(args.end(), more.begin(), more.end());
        const test::Finished r = Notify(args);
        EXPECT_EQ(r.exit, 2) << says;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    // One server serves all the cases, so this count covers every refusal above.
    EXPECT_EQ(server.Requests(), 0u) << "nothing sent";
}

}  // namespace
}  // namespace zdv::cli
