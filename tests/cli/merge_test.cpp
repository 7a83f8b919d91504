/*
 * Builds the results of load workers in memory, merges them and checks the one result that comes
 * out. Worker makes a small valid run whose start, cycle count and latency the tests choose; they
 * merge such runs directly or spoil one property to see the merge refused. The last test does the
 * same for interval logs and then turns the merged log into a summary. Results carry either a
 * value or an error text, so success is asserted before the value is read.
 */
#include <gtest/gtest.h>

#include "cli/merge.h"

namespace zdv::cli {
namespace {

using std::chrono::microseconds;

// A worker's run: `cycles` cycles in its second 0 of `us` each, code 0, started at `epoch`.
SavedRun Worker(int index, double epoch, std::uint64_t cycles, int us, std::string runId = "r") {
    // The path and index go into the refusal texts, and with workers fixed at 2 a complete set is
    // index 0 and index 1.
    SavedRun run;
    run.path = "w" + std::to_string(index) + ".json";
    run.workerIndex = index;
    run.workers = 2;
    run.runId = std::move(runId);
    LoadSummary& s = run.summary;
    s.startedEpochS = epoch;
    s.seconds = 0.9;
    s.cycles = cycles;
    s.codes = {{"0", cycles}};
    s.rateAsked = 100;
    LatencyHistogram second;
    // The same latencies go into the run's histogram and into the second's, so percentiles can be
    // merged at both levels.
    for (std::uint64_t i = 0; i < cycles; ++i) {
        s.cycle.Add(microseconds(us));
        second.Add(microseconds(us));
    }
    s.timeline.push_back({0,
                          cycles,
                          0,
                          second.QuantileMs(0.5),
                          second.QuantileMs(0.99),
                          {{"0", cycles}},
                          second.Saved()});
    return run;
}

// Workers started in the same second share it, its percentiles from both histograms; a worker
// that started a second later adds to the next.
TEST(MergeSavedRuns, TimelinesAlignByWallClockSecond) {
    const auto together = MergeSavedRuns({Worker(0, 1000.0, 99, 100), Worker(1, 1000.2, 1, 900)});
    ASSERT_TRUE(together) << together.error();
    const LoadSummary& s = together->summary;
    EXPECT_EQ(s.cycles, 100u);
    EXPECT_EQ(s.codes.at("0"), 100u);
    EXPECT_EQ(s.rateAsked, 200);
    // From the earliest start to the latest end: 1000.2 + 0.9 - 1000.0 = 1.1 s, not the 1.8 s of
    // both added.
    EXPECT_NEAR(s.seconds, 1.1, 1e-9);
    ASSERT_EQ(s.timeline.size(), 1u);
    EXPECT_EQ(s.timeline[0].cycles, 100u);
    EXPECT_NEAR(s.timeline[0].p99Ms, 0.1, 0.001);      // 99 of 100 at 100 us
    EXPECT_NEAR(s.cycle.QuantileMs(1.0), 0.9, 0.001);  // never an average of the two
    EXPECT_EQ(together->workers, 1);
    EXPECT_EQ(together->runId, "r");

    // Second 0 of the worker started at 1001.1 falls in wall-clock second 1001, which is second 1
    // counted from 1000.
    const auto apart = MergeSavedRuns({Worker(0, 1000.0, 10, 100), Worker(1, 1001.1, 10, 100)});
    ASSERT_TRUE(apart) << apart.error();
    ASSERT_EQ(apart->summary.timeline.size(), 2u);
    EXPECT_EQ(apart->summary.timeline[1].second, 1);
}

TEST(MergeSavedRuns, RunsThatDoNotFitTogetherAreRefused) {
    // Each spoiled run is a fitting worker 1 but for one property, so the refusal can come from
    // that alone.
    SavedRun flows = Worker(1, 1000, 1, 1);
    flows.flows = true;
    SavedRun stepped = Worker(1, 1000, 1, 1);
    stepped.summary.steps.push_back({"pay", 1, 0, {}});
    SavedRun alone = Worker(1, 1000, 1, 1);
    alone.workers = 3;
    struct Case {
        std::vector<SavedRun> runs;
        const char* says;
    };
    const Case cases[] = {
        {{Worker(0, 1000, 1, 1)}, "worker 1 of 2 of run \"r\" is missing"},
        {{Worker(0, 1000, 1, 1), Worker(0, 1000, 1, 1)},
         "w0.json: worker 0 of 2 of run \"r\" again"},
        {{Worker(0, 1000, 1, 1), Worker(1, 1000, 1, 1, "s")},
         "w1.json: worker 1 of 2 of run \"s\""},
        {{Worker(0, 1000, 1, 1), alone}, "w1.json: worker 1 of 3"},
        {{Worker(0, 1000, 1, 1), flows}, "w1.json: a scenario under load"},
        {{Worker(0, 1000, 1, 1), stepped}, "w1.json: a scenario of other steps"},
        {{}, "no files to merge"},
    };
    for (const Case& c : cases) {
        const auto merged = MergeSavedRuns(c.runs);
        ASSERT_FALSE(merged) << c.says;
        EXPECT_TRUE(merged.error().starts_with(c.says)) << merged.error();
    }
}

TEST(MergeIntervalLogs, SecondsOfWorkersStartedApartStayApart) {
    // Each log holds a full second and a half one, with one latency in each.
    IntervalLog a, b;
    a.workers = b.workers = 2;
    b.workerIndex = 1;
    a.startEpochS = 50.0;
    b.startEpochS = 51.0;
    for (IntervalLog* log : {&a, &b}) {
        LatencyHistogram h;
        h.Add(microseconds(log == &a ? 10 : 20));
        log->intervals.push_back({0, 1, h});
        log->intervals.push_back({1, 0.5, h});
    }
    const auto merged = MergeIntervalLogs({{"a.hlog", a}, {"b.hlog", b}});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->startEpochS, 50.0);
    ASSERT_EQ(merged->intervals.size(), 3u);
    EXPECT_EQ(merged->intervals[1].latency.Count(), 2u);  // a's second 1 and b's second 0
    // The shared second joins a's 0.5 s with b's 1 s and keeps the longer length.
    EXPECT_EQ(merged->intervals[1].lengthS, 1.0);
    EXPECT_EQ(merged->intervals[2].startS, 2.0);
    const auto summary = SummaryOfLog(*merged);
    EXPECT_EQ(summary.cycles, 4u);
    EXPECT_EQ(summary.timeline.size(), 3u);
    // b's half second begins at 2.0 in the merged log, so the span ends at 2.5 s.
    EXPECT_NEAR(summary.seconds, 2.5, 1e-9);
}

}  // namespace
}  // namespace zdv::cli
