/*
 * Turns a load run into JSON text and reads such text back, holding numbers to their ranges on the
 * way in. Writing goes from SavedRunJson through RunJson to the histogram and code helpers;
 * reading goes from ReadSavedRun to ParseSavedRun, which checks the format marks before SummaryOf
 * and HistogramOf take the run apart. The two directions share their key names, so a key changed
 * on one side must change on the other. The reading helpers refuse by throwing Fault, with the
 * place in the file in its text, inside the callback that ParseSavedRun hands to ReadJson.
 */
#include "cli/saved_run.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "base/json_read.h"
#include "base/number_range.h"
#include "base/read_file.h"
#include "cli/summary.h"
#include "usage/usage_error.h"

namespace zdv::cli {
namespace {

using json = nlohmann::ordered_json;
using json_read::Fault;

constexpr const char* kFormat = "zdv-notify saved run";
// Must match exactly on reading, so raising it makes files saved before unreadable here.
constexpr int kFormatVersion = 2;
// 64 MiB, or 67108864 bytes: the bound on what ReadSavedRun takes into memory.
constexpr std::size_t kMostBytes = std::size_t{64} << 20;
constexpr double kHourMs = 3.6e6;  // the longest latency a histogram holds

json StateJson(const LatencyHistogram::State& state) {
    json buckets = json::array();
    for (const auto& [index, count] : state.buckets) {
        // The target is an array, so the pair becomes an inner array such as [120, 7], index
        // first. HistogramOf reads the two by position.
        buckets.push_back({index, count});
    }
    return {{"min_ns", state.minNs}, {"max_ns", state.maxNs}, {"buckets", std::move(buckets)}};
}

json HistogramJson(const LatencyHistogram& h) {
    return StateJson(h.Saved());
}

using json_read::Count;
using json_read::Member;

// The count `key` of `object`, named in a refusal by where it stands.
std::uint64_t CountAt(const json_read::Json& object, const char* key, const std::string& where) {
    // With where "run" and key "cycles", a bad value is refused under the name "run.cycles".
    return Count(Member(object, key, where), where + "." + key);
}

// Rebuilds a histogram from its saved extremes and buckets. Each number is checked alone first;
// whether they fit together is left to Restored, and its empty answer becomes a refusal.
LatencyHistogram HistogramOf(const json_read::Json& j, const std::string& where) {
    LatencyHistogram::State state;
    state.minNs = CountAt(j, "min_ns", where);
    state.maxNs = CountAt(j, "max_ns", where);
    for (const auto& bucket : Member(j, "buckets", where)) {
        state.buckets.emplace_back(Count(bucket.at(0), where + ": a bucket's index"),
                                   Count(bucket.at(1), where + ": a bucket's count"));
    }
    auto h = LatencyHistogram::Restored(state);
    if (!h) {
        throw Fault{where + ": a histogram whose buckets do not fit together"};
    }
    return *h;
}

json CodesJson(const std::map<std::string, std::uint64_t>& codes, const Text8Codec& codec) {
    json out = json::object();
    for (const auto& [code, n] : codes) {
        // Object keys must be UTF-8 in JSON, so the 8-bit code is converted here; CountsOf turns
        // it back when it is given a codec.
        out[codec.ToDom(code)] = n;
    }
    return out;
}

// Reads an object of counts into a map. The codec is given for maps keyed by server texts, whose
// keys go back to 8-bit; without one the keys are kept as they stand, as for the outcomes.
std::map<std::string, std::uint64_t> CountsOf(const json_read::Json& j, const std::string& where,
                                              const Text8Codec* codec = nullptr) {
    std::map<std::string, std::uint64_t> counts;
    for (const auto& [key, n] : j.items()) {
        std::string at = where;
        at += '.';
        at += key;
        counts[codec ? codec->FromDom(key) : key] = Count(n, at);
    }
    return counts;
}

// The sum of `counts`, which may not pass `most` (the cycles they are a part of).
void NoMoreThan(const std::map<std::string, std::uint64_t>& counts, std::uint64_t most,
                const std::string& where) {
    // With most at 5, counts of 3 and 4 give 3 and then 7, which is refused; 3 and 2 reach 5 and
    // pass. An empty map passes too.
    std::uint64_t sum = 0;
    for (const auto& [key, n] : counts) {
        sum += n;  // each at most kMostCount, and the sum stops before it passes `most`
        if (sum > most) {
            throw Fault{where + ": counts that do not add up (more than the " +
                        std::to_string(most) + " cycles run)"};
        }
    }
}

// Lays out a summary under the keys SummaryOf looks up. An unset rate is written as null rather
// than left out, because the reader asks for the key in any case.
json RunJson(const LoadSummary& s, const Text8Codec& codec) {
    json out = {{"cycles", s.cycles},
                {"seconds", s.seconds},
                {"started_epoch_s", s.startedEpochS},
                {"failures", s.failures},
                {"interrupted", s.interrupted},
                {"aborted_by", s.abortedBy},
                {"passes", s.passes},
                {"rate_asked", s.rateAsked ? json(*s.rateAsked) : json()},
                {"late_starts", s.lateStarts},
                {"outcomes", json(s.outcomes)},
                {"codes", CodesJson(s.codes, codec)}};
    json descriptions = json::array();
    // These counts are keyed by a pair of texts, which a JSON object key cannot hold, so each
    // becomes an array of three: both texts, then the count.
    for (const auto& [key, n] : s.descriptionCounts) {
        descriptions.push_back({codec.ToDom(key.first), codec.ToDom(key.second), n});
    }
    out["descriptions"] = std::move(descriptions);
    out["histograms"] = {{"cycle", HistogramJson(s.cycle)},
                         {"service", HistogramJson(s.service)},
                         {"connect", HistogramJson(s.connect)},
                         {"handshake", HistogramJson(s.handshake)}};
    json timeline = json::array();
    for (const TimelineSecond& t : s.timeline) {
        // The latency is already a saved state here, so it is written by StateJson directly,
        // without building a histogram first.
        timeline.push_back({{"second", t.second},
                            {"cycles", t.cycles},
                            {"failures", t.failures},
                            {"p50_ms", t.p50Ms},
                            {"p99_ms", t.p99Ms},
                            {"codes", CodesJson(t.codes, codec)},
                            {"latency", StateJson(t.latency)}});
    }
    out["timeline"] = std::move(timeline);
    json steps = json::array();
    for (const StepFigures& step : s.steps) {
        steps.push_back({{"name", step.name},
                         {"runs", step.runs},
                         {"failures", step.failures},
                         {"latency", HistogramJson(step.latency)}});
    }
    out["steps"] = std::move(steps);
    // SummaryOf expects "threshold", "value", "shown" and "held" in these entries, so the shape
    // ThresholdsJson gives them matters for reading back.
    out["thresholds"] = ThresholdsJson(s.thresholds);
    return out;
}

// Reads a run back and checks it as it goes. The cycle count comes first because it is the ceiling
// for later counts; `path` serves for messages alone, and `nowEpochS` is the time the start is
// measured against.
LoadSummary SummaryOf(const json_read::Json& j, const Text8Codec& codec, const std::string& path,
                      double nowEpochS) {
    const std::string at = path + ": run";
    LoadSummary s;
    s.cycles = CountAt(j, "cycles", at);
    s.seconds = json_read::Number(Member(j, "seconds", at), at + ".seconds", 0, kYearSeconds);
    s.startedEpochS = j.at("started_epoch_s").get<double>();
    // The type is checked by get and the range here; the refusal quotes the value as it stood in
    // the file.
    if (!NearNow(s.startedEpochS, nowEpochS)) {
        throw Fault{at + ".started_epoch_s must be a time within a year of now, not " +
                    j.at("started_epoch_s").dump()};
    }
    s.failures = CountAt(j, "failures", at);
    s.interrupted = j.at("interrupted").get<bool>();
    s.abortedBy = j.at("aborted_by").get<std::string>();
    s.passes = CountAt(j, "passes", at);
    // Null means no rate was asked for, and rateAsked stays unset, which differs from a rate of 0.
    if (!j.at("rate_asked").is_null()) {
        s.rateAsked = json_read::Number(j.at("rate_asked"), at + ".rate_asked", 0,
                                        static_cast<double>(kMostCount));
    }
    s.lateStarts = CountAt(j, "late_starts", at);
    s.outcomes = CountsOf(Member(j, "outcomes", at), at + ".outcomes");
    s.codes = CountsOf(Member(j, "codes", at), at + ".codes", &codec);
    for (const auto& d : j.at("descriptions")) {
        // Both halves of the key go back to 8-bit, undoing what RunJson did. A pair listed twice
        // keeps its last count, since this assigns rather than adds.
        s.descriptionCounts[{codec.FromDom(d.at(0).get<std::string>()),
                             codec.FromDom(d.at(1).get<std::string>())}] =
            Count(d.at(2), at + ".descriptions: a count");
    }
    const auto& histograms = j.at("histograms");
    s.cycle = HistogramOf(histograms.at("cycle"), at + ".histograms.cycle");
    s.service = HistogramOf(histograms.at("service"), at + ".histograms.service");
    s.connect = HistogramOf(histograms.at("connect"), at + ".histograms.connect");
    // Runs saved before TLS came have none.
    if (histograms.contains("handshake")) {
        s.handshake = HistogramOf(histograms.at("handshake"), at + ".histograms.handshake");
    }
    // Every count is a part of the cycles run, so that the sums of merged runs stay counts.
    for (const std::uint64_t part :
         {s.cycle.Count(), s.service.Count(), s.failures, s.passes, s.lateStarts}) {
        // Equality is allowed: of 100 cycles 100 may have failed, while 101 failures are refused.
        if (part > s.cycles) {
            throw Fault{at + ": counts that do not add up (more measured than the cycles run)"};
        }
    }
    // Here the sum is what counts: codes of 60 and 40 fit 100 cycles, 60 and 41 do not, though
    // neither alone is too large.
    NoMoreThan(s.codes, s.cycles, at + ".codes");
    NoMoreThan(s.outcomes, s.cycles, at + ".outcomes");
    for (const auto& t : j.at("timeline")) {
        const std::string second = at + ".timeline";
        // The braces fill TimelineSecond by position, so this list must follow the order of its
        // fields. The latency takes a detour through HistogramOf to have its buckets checked, and
        // Saved then gives back the plain state the field holds.
        TimelineSecond ts{
            static_cast<std::int64_t>(json_read::Whole(Member(t, "second", second),
                                                       second + ".second", 0,
                                                       static_cast<long long>(kYearSeconds))),
            CountAt(t, "cycles", second),
            CountAt(t, "failures", second),
            json_read::Number(Member(t, "p50_ms", second), second + ".p50_ms", 0, kHourMs),
            json_read::Number(Member(t, "p99_ms", second), second + ".p99_ms", 0, kHourMs),
            CountsOf(Member(t, "codes", second), second + ".codes", &codec),
            HistogramOf(Member(t, "latency", second), second + ".latency").Saved()};
        // The limits nest: a second's failures stay within its own cycles, and those within the
        // run's.
        if (ts.cycles > s.cycles || ts.failures > ts.cycles) {
            throw Fault{second + ": counts that do not add up (more than the cycles run)"};
        }
        // Measured against this second's cycles, not the whole run's, which is the tighter bound.
        NoMoreThan(ts.codes, ts.cycles, second + ".codes");
        s.timeline.push_back(std::move(ts));
    }
    for (const auto& step : j.at("steps")) {
        const std::string where = at + ".steps";
        StepFigures figures{step.at("name").get<std::string>(), CountAt(step, "runs", where),
                            CountAt(step, "failures", where),
                            HistogramOf(Member(step, "latency", where), where + ".latency")};
        // With 100 cycles, a step of 40 runs and 41 failures is refused by the second test though
        // 41 is below 100.
        if (figures.runs > s.cycles || figures.failures > figures.runs) {
            throw Fault{where + ": counts that do not add up (more than the cycles run)"};
        }
        s.steps.push_back(std::move(figures));
    }
    for (const auto& t : j.at("thresholds")) {
        // The value starts out empty and is filled below unless the file has null, so a threshold
        // without a measured value survives saving and reading.
        ThresholdResult result{t.at("threshold").get<std::string>(), std::nullopt,
                               t.at("shown").get<std::string>(), t.at("held").get<bool>()};
        if (!t.at("value").is_null()) {
            result.value = json_read::Number(t.at("value"), at + ".thresholds: a value", 0,
                                             std::numeric_limits<double>::max());
        }
        s.thresholds.push_back(std::move(result));
    }
    return s;
}

}  // namespace

// Wraps the run in its format marks, origin and parameters. The path is not written; the reader
// sets it from where it found the file.
std::string SavedRunJson(const SavedRun& run, const Text8Codec& codec) {
    json parameters = json::object();
    for (const auto& [name, value] : run.parameters) {
        // Parameters become an object, so a name given twice keeps its last value; the ordered
        // JSON type keeps the names in the order they were added.
        parameters[name] = value;
    }
    const json out = {{"format", kFormat},
                      {"format_version", kFormatVersion},
                      {"histogram_layout", LatencyHistogram::kLayout},
                      {"version", run.version},
                      {"saved_at", run.savedAt},
                      {"flows", run.flows},
                      {"worker",
                       {{"index", run.workerIndex},
                        {"of", run.workers},
                        {"run_id", run.runId.empty() ? json() : json(run.runId)}}},
                      {"parameters", std::move(parameters)},
                      {"run", RunJson(run.summary, codec)}};
    // One space of indent. Bytes that are not valid UTF-8, which may stand in texts that did not
    // pass through the codec, are replaced instead of making dump throw.
    return out.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

Expected<SavedRun, std::string> ReadSavedRun(const std::string& path, const Text8Codec& codec) {
    const auto text = ReadRegularFile(path, kMostBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    // The clock is read here and passed on, so that the parser itself depends on its arguments
    // alone.
    return ParseSavedRun(*text, path, codec, WallClockEpochS());
}

Expected<SavedRun, std::string> ParseSavedRun(std::string_view text, const std::string& path,
                                              const Text8Codec& codec, double nowEpochS) {
    const std::string notA = path + ": not a run saved by zdv-notify --save";
    return json_read::ReadJson<SavedRun>(text, notA, [&](const json_read::Json& j) {
        // The tests run left to right: contains is asked of an object, and at of a key that is
        // there. Any other JSON file is turned away here, before its keys are looked at.
        if (!j.is_object() || !j.contains("format") || j.at("format") != kFormat) {
            throw Fault{notA};
        }
        // Settled before the rest is read, since the meaning of the keys depends on the version
        // and that of the bucket indices on the layout. The version text falls back to "?" so that
        // a file without one still gets this message.
        if (j.at("format_version") != kFormatVersion ||
            j.at("histogram_layout") != LatencyHistogram::kLayout) {
            throw Fault{path + ": saved in another format (version " +
                        j.at("format_version").dump() + ", by zdv-notify " +
                        j.value("version", std::string("?")) + "); this zdv-notify reads " +
                        std::to_string(kFormatVersion)};
        }
        SavedRun run;
        run.path = path;
        run.version = j.at("version").get<std::string>();
        run.savedAt = j.at("saved_at").get<std::string>();
        run.flows = j.at("flows").get<bool>();
        const auto& worker = j.at("worker");
        // Read before the index, whose upper bound it gives: of 4 workers the index may be 0 to 3,
        // and of 1 it can be 0 alone.
        run.workers = static_cast<int>(json_read::Whole(Member(worker, "of", path + ": worker"),
                                                        path + ": worker.of", 1, kMostWorkers));
        run.workerIndex =
            static_cast<int>(json_read::Whole(Member(worker, "index", path + ": worker"),
                                              path + ": worker.index", 0, run.workers - 1));
        // Null stands for a run without an id and becomes the empty text that SavedRunJson wrote
        // it from.
        run.runId = worker.at("run_id").is_null() ? "" : worker.at("run_id").get<std::string>();
        for (const auto& [name, value] : j.at("parameters").items()) {
            run.parameters.emplace_back(name, value.get<std::string>());
        }
        run.summary = SummaryOf(j.at("run"), codec, path, nowEpochS);
        return run;
    });
}

}  // namespace zdv::cli
