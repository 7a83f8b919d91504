// A run kept and compared: tolerances as written, what counts as a regression, a saved run read
// back exactly, and the program's --save, --compare and compare against the stand-in server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/number_range.h"
#include "cli/comparison.h"
#include "cli/saved_run.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"

namespace zdv::cli {
namespace {

TEST(Tolerance, ReadsEachFormAndRefusesTheRest) {
    Tolerances t;
    // The forms build up in one Tolerances: a bare percentage becomes the share for metrics not
    // named on their own, and the others set one metric each. A tolerance of 0% is accepted.
    for (const char* text : {"20%", "p99=15%", "errors=0.5", "rate=5%", "code:0=1%", "max=0%"}) {
        EXPECT_TRUE(AddTolerance(text, t)) << text;
    }
    // p50 and code:9 were not named, so they fall back to the bare 20%. errors is held in
    // percentage points and does not take its default from that share.
    EXPECT_DOUBLE_EQ(t.For("p50"), 0.20);
    EXPECT_DOUBLE_EQ(t.For("p99"), 0.15);
    EXPECT_DOUBLE_EQ(t.For("errors"), 0.5);
    EXPECT_DOUBLE_EQ(t.For("code:0"), 0.01);
    EXPECT_DOUBLE_EQ(t.For("code:9"), 0.20);
    EXPECT_DOUBLE_EQ(Tolerances{}.For("errors"), 0.1) << "points, whatever the share's default";
    // Each text is paired with a part of the error it must give. NaN and infinity have to be
    // refused by name, since they parse as numbers but no change is ever greater than either, so a
    // gate given one could not fail.
    const std::pair<const char*, const char*> bad[] = {
        {"10", "give a percentage"},         {"p42=1%", "no metric p42"},
        {"p99=15", "such as p99=15%"},       {"errors=5%", "percentage points"},
        {"rate=-5%", "such as rate=15%"},    {"code:=1%", "no metric code:"},
        {"p99=x%", "such as p99=15%"},       {"nan%", "give a percentage"},
        {"inf%", "give a percentage"},       {"p99=nan%", "such as p99=15%"},
        {"errors=nan", "percentage points"}, {"rate=-inf%", "such as rate=15%"},
    };
    for (const auto& [text, says] : bad) {
        const auto r = AddTolerance(text, t);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().find(says), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(std::string("--tolerance \"") + text + "\""), std::string::npos);
    }
}

// A run of `cycles` with every latency `ms`, `failures` of them failed, code "0" for the rest
// and "9" for the failures, over `seconds`.
LoadSummary RunOf(double ms, std::uint64_t cycles, std::uint64_t failures, double seconds) {
    // The code counts add up to the cycles: 1000 cycles with 10 failures give 990 of "0" and 10 of
    // "9". The rate follows from cycles and seconds, and every latency is the same, so a slower
    // run moves all the percentiles together.
    LoadSummary s;
    s.cycles = cycles;
    s.failures = failures;
    s.seconds = seconds;
    for (std::uint64_t i = 0; i < cycles; ++i) {
        s.cycle.Add(std::chrono::microseconds(static_cast<long>(ms * 1000)));
    }
    s.codes["0"] = cycles - failures;
    if (failures > 0) {
        s.codes["9"] = failures;
    }
    s.outcomes["reported"] = cycles;
    return s;
}

TEST(Comparison, ARegressionIsAChangeTheWorseWayBeyondItsTolerance) {
    const Text8Codec codec("UTF-8");
    SavedRun baseline;
    baseline.path = "base.json";
    baseline.summary = RunOf(10, 1000, 10, 1.0);  // 1 % errors, 1000/s
    struct Case {
        const char* name;
        LoadSummary candidate;
        std::vector<std::string> tolerances;
        std::vector<std::string> regressed;
    };
    // The untouched tolerance lies between the changes tried here: 10 to 10.8 ms, 8 %, passes for
    // all but the p99 held to 5 %, while 10 to 12 ms, 20 %, does not. A run of 1.25 s makes 800
    // cycles a second against 1000, also 20 % down. Errors going from 1 % to 1.2 % raise code 9's
    // share by a fifth, but lower code 0's only from 99 % to 98.8 %.
    const Case cases[] = {
        {"the same run", RunOf(10, 1000, 10, 1.0), {}, {}},
        {"faster is no regression", RunOf(5, 1000, 10, 0.5), {}, {}},
        {"20 % slower", RunOf(12, 1000, 10, 1.0), {}, {"p50", "p90", "p99", "p99.9", "max"}},
        {"20 % slower within 25 %", RunOf(12, 1000, 10, 1.0), {"25%"}, {}},
        {"only p99 held to 5 %", RunOf(10.8, 1000, 10, 1.0), {"p99=5%"}, {"p99"}},
        {"a lower rate", RunOf(10, 1000, 10, 1.25), {}, {"rate"}},
        // 1 % to 1.2 % errors: 0.2 points, beyond the 0.1 default; code shares move with them.
        {"more errors", RunOf(10, 1000, 12, 1.0), {}, {"errors", "code:9"}},
        {"more errors within 0.5 points",
         RunOf(10, 1000, 12, 1.0),
         {"errors=0.5", "code:9=25%"},
         {}},
        // A code's share moving the other way is a change too.
        {"fewer of code 9", RunOf(10, 1000, 5, 1.0), {}, {"code:9"}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so that a tolerance given in one does not loosen the next.
        Tolerances tolerances;
        for (const std::string& t : c.tolerances) {
            ASSERT_TRUE(AddTolerance(t, tolerances)) << t;
        }
        const Comparison comparison = Compare(baseline, c.candidate, false, tolerances, codec);
        std::vector<std::string> regressed;
        for (const ComparisonRow& row : comparison.rows) {
            if (row.regression) {
                regressed.push_back(row.metric);
            }
        }
        // The vectors are compared in order, so the expected names must stand in the order of the
        // comparison's rows.
        EXPECT_EQ(regressed, c.regressed) << c.name << "\n" << ComparisonText(comparison);
        EXPECT_EQ(comparison.Regressed(), !c.regressed.empty()) << c.name;
    }
}

TEST(Comparison, NothingMeasuredAgainstARunThatWasIsARegression) {
    const Text8Codec codec("UTF-8");
    SavedRun baseline;
    baseline.summary = RunOf(10, 100, 0, 1.0);
    // Every cycle failed to connect, so the run has counts but neither latencies nor codes. Its
    // 100 cycles in one second equal the baseline's, which is why rate is missing from the
    // regressions expected below.
    LoadSummary nothing;
    nothing.cycles = 100;
    nothing.failures = 100;
    nothing.seconds = 1;
    nothing.outcomes["connect_failed"] = 100;
    const Comparison c = Compare(baseline, nothing, false, {}, codec);
    const std::string text = ComparisonText(c);
    EXPECT_TRUE(c.Regressed());
    EXPECT_NE(text.find("p50     10.000 ms  none"), std::string::npos) << text;
    EXPECT_NE(text.find("not measured"), std::string::npos) << text;
    EXPECT_NE(text.find("comparison: regression in p50, p90, p99, p99.9, max, errors, code:0"),
              std::string::npos)
        << text;
    // Nothing measured either time says nothing.
    SavedRun empty;
    EXPECT_FALSE(Compare(empty, LoadSummary{}, false, {}, codec).Regressed());
}

std::string Temp(const std::string& name) {
    return testing::TempDir() + "zdv_compare_" + name;
}

void Write(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends as they are. The stream is a temporary, so the file is flushed
    // and closed by the end of the statement and can be read at once.
    std::ofstream(path, std::ios::binary) << text;
}

// `text` with its first `from` made `to`.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
    // The expectation makes a test fail when the text to change is not found; otherwise the
    // unedited text would be tried as if it had been spoiled.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(SavedRun, ReadsBackExactlyAndRefusesWhatIsNone) {
    const Text8Codec codec("ISO-8859-1");
    SavedRun run;
    run.version = "1.2.3";
    run.savedAt = "2026-12-17T06:11:15Z";
    run.parameters = {{"server", "127.0.0.1 port 5500"}};
    run.summary = RunOf(3.3, 500, 7, 0.25);
    // The reader takes only a start within a year of now, so a fixed time here would make the test
    // fail once it was old enough.
    run.summary.startedEpochS = WallClockEpochS();
    // RunOf gives every cycle the same latency. These 500 values run from 100 to 18,563
    // microseconds instead, so the quantiles differ from each other and a histogram read back
    // wrongly would show.
    run.summary.cycle = LatencyHistogram{};
    for (int i = 0; i < 500; ++i) {
        run.summary.cycle.Add(std::chrono::microseconds(100 + i * 37));
    }
    // RunOf left 493 of code "0" and 7 of "9". Taking one away makes room for the code added next:
    // 492 + 1 + 7 is still 500, as the reader's check of the sums requires.
    run.summary.codes["0"] = 492;
    run.summary.codes["\xe9t\xe9"] = 1;  // a code in the 8-bit encoding comes back as it was
    run.summary.descriptionCounts[{"0", "Accept\xe9"}] = 493;
    run.summary.rateAsked = 2000;
    run.summary.timeline.push_back({0, 500, 7, 3.3, 3.3, {{"0", 493}}});
    run.summary.steps.push_back({"authorise", 500, 7, run.summary.cycle});
    const std::string path = Temp("roundtrip.json");
    Write(path, SavedRunJson(run, codec));
    const auto back = ReadSavedRun(path, codec);
    ASSERT_TRUE(back) << back.error();
    const LoadSummary& s = back->summary;
    // Exact equality is meant: quantiles worked out from the histogram read back must be the same
    // doubles, for the run as a whole and for its step.
    for (const double q : {0.5, 0.9, 0.99, 0.999, 1.0}) {
        EXPECT_EQ(s.cycle.QuantileMs(q), run.summary.cycle.QuantileMs(q)) << q;
        EXPECT_EQ(s.steps.at(0).latency.QuantileMs(q), run.summary.cycle.QuantileMs(q));
    }
    EXPECT_EQ(s.cycles, 500u);
    EXPECT_EQ(s.failures, 7u);
    EXPECT_EQ(s.codes, run.summary.codes);
    EXPECT_EQ(s.descriptionCounts, run.summary.descriptionCounts);
    EXPECT_EQ(s.rateAsked, 2000);
    EXPECT_EQ(s.timeline.at(0).codes.at("0"), 493u);
    EXPECT_EQ(back->parameters, run.parameters);
    EXPECT_EQ(back->version, "1.2.3");

    const std::string text = SavedRunJson(run, codec);
    // Most entries spoil one value of a good file. The min_ns edit puts a 9 before the digits, so
    // 100000 becomes 9100000, above the lowest buckets in use. The started_epoch_s edits hand the
    // old value to a key "x", which keeps the JSON valid without knowing that value. The large
    // numbers sit at the edges of integer types: 2^63 is one past the signed 64-bit range,
    // 4294967298 would become 2 if cut to 32 bits, and 2^64 - 1 would wrap round when added to.
    const std::pair<std::string, const char*> bad[] = {
        {"<html>", "not a run saved by zdv-notify --save"},
        {"{}", "not a run saved by zdv-notify --save"},
        {R"({"format": "zdv-notify saved run", "format_version": 2, "histogram_layout": "x"})",
         "saved in another format"},
        {text.substr(0, text.size() / 2), "not a run saved by zdv-notify --save"},
        {std::string(text).replace(text.find("\"cycles\": 500"), 13, "\"cycles\": 5"),
         "counts that do not add up"},
        {std::string(text).replace(text.find("\"min_ns\": "), 10, "\"min_ns\": 9"),
         "a histogram whose buckets do not fit together"},
        {std::string(text).replace(text.find("\"0\": 492"), 8, "\"0\": 999"),
         "counts that do not add up"},
        // Numbers that parse but are no counts, times or workers.
        {Edited(text, "\"cycles\": 500", "\"cycles\": -1"), "run.cycles must be a count"},
        {Edited(text, "\"cycles\": 500", "\"cycles\": 500.5"), "run.cycles must be a count"},
        {Edited(text, "\"cycles\": 500", "\"cycles\": 9223372036854775808"),
         "run.cycles must be a count"},
        {Edited(text, "\"failures\": 7", "\"failures\": -7"), "run.failures must be a count"},
        {Edited(text, "\"seconds\": 0.25", "\"seconds\": -100"), "run.seconds must be a number"},
        {Edited(text, "\"seconds\": 0.25", "\"seconds\": 1e300"), "run.seconds must be a number"},
        {Edited(text, "\"started_epoch_s\": ", R"("started_epoch_s": 1e300, "x": )"),
         "run.started_epoch_s must be a time within a year of now"},
        {Edited(text, "\"started_epoch_s\": ", R"("started_epoch_s": 5, "x": )"),
         "run.started_epoch_s must be a time within a year of now"},
        {Edited(text, "\"of\": 1", "\"of\": 4294967298"), "worker.of must be a whole number"},
        {Edited(text, "\"index\": 0", "\"index\": -1"), "worker.index must be a whole number"},
        {Edited(text, "\"rate_asked\": 2000", "\"rate_asked\": -1"), "run.rate_asked must be"},
        {Edited(text, "\"p99_ms\": 3.3", "\"p99_ms\": -3.3"), "run.timeline.p99_ms must be"},
        {Edited(text, "\"runs\": 500", "\"runs\": 501"), "run.steps: counts that do not add up"},
        {Edited(text, "\"reported\": 500", "\"reported\": 18446744073709551615"),
         "run.outcomes.reported must be a count"},
    };
    for (const auto& [content, says] : bad) {
        const std::string badPath = Temp("bad.json");
        Write(badPath, content);
        const auto r = ReadSavedRun(badPath, codec);
        ASSERT_FALSE(r) << says;
        // The error has to name the file as well as the fault, since a comparison can read two.
        EXPECT_NE(r.error().find(badPath), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(says), std::string::npos) << r.error();
        std::remove(badPath.c_str());
    }
    EXPECT_FALSE(ReadSavedRun(Temp("missing.json"), codec));
    std::remove(path.c_str());
}

test::Finished Notify(const std::vector<std::string>& args) {
    return test::RunToEnd(test::ProgramPath("ZDV_CLI_BIN"), args);
}

// Every run made through here has 200 cycles from two workers, a count the report's table is
// checked for below. The extra options follow the common ones.
std::vector<std::string> Load(const test::StandIn& server, std::vector<std::string> more) {
    std::vector<std::string> args = {
        "--server", "127.0.0.1", "--port",        std::to_string(server.Port()),
        "--count",  "200",       "--concurrency", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Through the program: a run kept, the same run compared, and a slower server named as the
// regression; exit 12, and 11 when a threshold fails too.
TEST(SavedRun, SaveCompareAndTheCompareCommand) {
    const test::StandIn fast;
    const test::StandIn slow(server::FaultMode::Delay, 20);
    const std::string base = Temp("base.json"), slower = Temp("slow.json"),
                      page = Temp("compare.html");
    const test::Finished saved = Notify(Load(fast, {"--save", base}));
    ASSERT_EQ(saved.exit, 0) << saved.err;

    const test::Finished same = Notify({"compare", base, base});
    EXPECT_EQ(same.exit, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("comparison: no regression"), std::string::npos) << same.out;

    // The rate is given 100 % because a slower server also lowers it, and no rate can fall by more
    // than that. This leaves the latencies as the regression; the line end in the expected text
    // shows that nothing follows max. The same run is saved, to be the candidate of the compare
    // commands below.
    const test::Finished against = Notify(Load(
        slow, {"--compare", base, "--tolerance", "rate=100%", "--save", slower, "--report", page}));
    EXPECT_EQ(against.exit, 12) << against.out << against.err;
    EXPECT_NE(against.out.find("comparison: regression in p50, p90, p99, p99.9, max\n"),
              std::string::npos)
        << against.out;
    std::stringstream html;
    html << std::ifstream(page).rdbuf();
    EXPECT_NE(html.str().find("Compared with " + base), std::string::npos);
    EXPECT_NE(html.str().find(">baseline</text>"), std::string::npos) << "both curves, named";

    // The compare command's page is a comparison: both runs named in its title, side by side.
    const std::string comparePage = Temp("compare_command.html");
    const test::Finished paged =
        Notify({"compare", base, slower, "--tolerance", "rate=100%", "--report", comparePage});
    EXPECT_EQ(paged.exit, 12) << paged.err;
    std::stringstream compared;
    compared << std::ifstream(comparePage).rdbuf();
    EXPECT_NE(compared.str().find("<title>zdv-notify comparison: " + base + " (baseline) and " +
                                  slower + " (candidate)</title>"),
              std::string::npos)
        << compared.str();
    EXPECT_NE(compared.str().find("<tr><th>total</th><th>baseline</th><th>candidate</th></tr>\n"
                                  "<tr><td>cycles</td><td>200</td><td>200</td></tr>"),
              std::string::npos)
        << compared.str();
    EXPECT_NE(compared.str().find(">baseline</text>"), std::string::npos) << "both curves, named";
    std::remove(comparePage.c_str());

    const test::Finished json =
        Notify({"compare", base, slower, "--json", "--tolerance", "rate=100%"});
    EXPECT_EQ(json.exit, 12) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["comparison"]["regression"], true);
    EXPECT_EQ(j["comparison"]["metrics"][0]["metric"], "p50");
    EXPECT_EQ(j["comparison"]["metrics"][0]["regression"], true);

    // Both gates fail here: the regression alone would give 12, but a failed threshold takes
    // precedence and gives 11.
    const test::Finished both =
        Notify({"compare", base, slower, "--tolerance", "rate=100%", "--threshold", "p50<1ms"});
    EXPECT_EQ(both.exit, 11) << both.out;
    EXPECT_NE(both.out.find("threshold p50<1ms: "), std::string::npos) << both.out;
    // A large tolerance is allowed as long as it is within bounds: 100000 % lets a latency grow a
    // thousandfold, and the run passes. The 1e9% tried next is finite too, but is refused as a
    // usage error.
    const test::Finished within = Notify({"compare", base, slower, "--tolerance", "100000%"});
    EXPECT_EQ(within.exit, 0) << within.out;
    // No tolerance switches the gate off.
    for (const char* tolerance : {"nan%", "p99=nan%", "inf%", "max=1e9%"}) {
        const test::Finished off = Notify({"compare", base, slower, "--tolerance", tolerance});
        EXPECT_EQ(off.exit, 2) << tolerance << "\n" << off.out;
        EXPECT_NE(off.err.find(std::string("--tolerance \"") + tolerance + "\""), std::string::npos)
            << off.err;
    }
    for (const std::string& file : {base, slower, page}) {
        std::remove(file.c_str());
    }
}

TEST(SavedRun, BadFilesAndOptionsAreUsageErrors) {
    const test::StandIn server;
    // Valid JSON with a count in it, but without the marks of a saved run, so it is refused for
    // what it lacks and not for its syntax.
    const std::string notSaved = Temp("not_saved.json");
    Write(notSaved, R"({"cycles": 3})");
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"compare", notSaved, notSaved}, "not a run saved by zdv-notify --save"},
        {{"compare", notSaved}, "CANDIDATE is required"},
        {{"compare", Temp("none.json"), notSaved}, "none.json"},
        {Load(server, {"--compare", notSaved}), "--compare: "},
        {{"--server", "127.0.0.1", "--save", "x.json"}, "--save needs --count or --duration"},
        {{"--server", "127.0.0.1", "--count", "1", "--tolerance", "5%"}, "--tolerance requires"},
    };
    for (const auto& [args, says] : cases) {
        const test::Finished r = Notify(args);
        EXPECT_EQ(r.exit, 2) << says << "\n" << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    // Only the case made with Load is given this server's port. It shows that the baseline is read
    // and refused before the first request is sent.
    EXPECT_EQ(server.Requests(), 0u) << "a bad baseline costs no traffic";
    std::remove(notSaved.c_str());
}

}  // namespace
}  // namespace zdv::cli
