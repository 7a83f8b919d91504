#include "cli/saved_run.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/read_file.h"
#include "cli/summary.h"
#include "usage/usage_error.h"

namespace zdv::cli {
namespace {

using json = nlohmann::ordered_json;
using json_read::Fault;

constexpr const char* kFormat = "zdv-notify saved run";
constexpr int kFormatVersion = 2;
constexpr std::size_t kMostBytes = std::size_t{64} << 20;

json StateJson(const LatencyHistogram::State& state) {
    json buckets = json::array();
    for (const auto& [index, count] : state.buckets) {
        buckets.push_back({index, count});
    }
    return {{"min_ns", state.minNs}, {"max_ns", state.maxNs}, {"buckets", std::move(buckets)}};
}

json HistogramJson(const LatencyHistogram& h) {
    return StateJson(h.Saved());
}

LatencyHistogram HistogramOf(const json_read::Json& j, const std::string& where) {
    LatencyHistogram::State state;
    state.minNs = j.at("min_ns").get<std::uint64_t>();
    state.maxNs = j.at("max_ns").get<std::uint64_t>();
    for (const auto& bucket : j.at("buckets")) {
        state.buckets.emplace_back(bucket.at(0).get<std::size_t>(),
                                   bucket.at(1).get<std::uint64_t>());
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
        out[codec.ToDom(code)] = n;
    }
    return out;
}

std::map<std::string, std::uint64_t> CodesOf(const json_read::Json& j, const Text8Codec& codec) {
    std::map<std::string, std::uint64_t> codes;
    for (const auto& [code, n] : j.items()) {
        codes[codec.FromDom(code)] = n.get<std::uint64_t>();
    }
    return codes;
}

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
    out["thresholds"] = ThresholdsJson(s.thresholds);
    return out;
}

LoadSummary SummaryOf(const json_read::Json& j, const Text8Codec& codec, const std::string& path) {
    LoadSummary s;
    s.cycles = j.at("cycles").get<std::uint64_t>();
    s.seconds = j.at("seconds").get<double>();
    s.startedEpochS = j.at("started_epoch_s").get<double>();
    s.failures = j.at("failures").get<std::uint64_t>();
    s.interrupted = j.at("interrupted").get<bool>();
    s.abortedBy = j.at("aborted_by").get<std::string>();
    s.passes = j.at("passes").get<std::uint64_t>();
    if (!j.at("rate_asked").is_null()) {
        s.rateAsked = j.at("rate_asked").get<double>();
    }
    s.lateStarts = j.at("late_starts").get<std::uint64_t>();
    s.outcomes = j.at("outcomes").get<std::map<std::string, std::uint64_t>>();
    s.codes = CodesOf(j.at("codes"), codec);
    for (const auto& d : j.at("descriptions")) {
        s.descriptionCounts[{codec.FromDom(d.at(0).get<std::string>()),
                             codec.FromDom(d.at(1).get<std::string>())}] =
            d.at(2).get<std::uint64_t>();
    }
    const auto& histograms = j.at("histograms");
    s.cycle = HistogramOf(histograms.at("cycle"), path + ": histograms.cycle");
    s.service = HistogramOf(histograms.at("service"), path + ": histograms.service");
    s.connect = HistogramOf(histograms.at("connect"), path + ": histograms.connect");
    // Runs saved before TLS came have none.
    if (histograms.contains("handshake")) {
        s.handshake = HistogramOf(histograms.at("handshake"), path + ": histograms.handshake");
    }
    std::uint64_t coded = 0;
    for (const auto& [code, n] : s.codes) {
        coded += n;
    }
    if (s.cycle.Count() > s.cycles || s.failures > s.cycles || coded > s.cycles) {
        throw Fault{path + ": counts that do not add up (more measured than the cycles run)"};
    }
    for (const auto& t : j.at("timeline")) {
        s.timeline.push_back({t.at("second").get<std::int64_t>(),
                              t.at("cycles").get<std::uint64_t>(),
                              t.at("failures").get<std::uint64_t>(), t.at("p50_ms").get<double>(),
                              t.at("p99_ms").get<double>(), CodesOf(t.at("codes"), codec),
                              HistogramOf(t.at("latency"), path + ": a second's latency").Saved()});
    }
    for (const auto& step : j.at("steps")) {
        s.steps.push_back({step.at("name").get<std::string>(), step.at("runs").get<std::uint64_t>(),
                           step.at("failures").get<std::uint64_t>(),
                           HistogramOf(step.at("latency"), path + ": a step's latency")});
    }
    for (const auto& t : j.at("thresholds")) {
        ThresholdResult result{t.at("threshold").get<std::string>(), std::nullopt,
                               t.at("shown").get<std::string>(), t.at("held").get<bool>()};
        if (!t.at("value").is_null()) {
            result.value = t.at("value").get<double>();
        }
        s.thresholds.push_back(std::move(result));
    }
    return s;
}

}  // namespace

std::string SavedRunJson(const SavedRun& run, const Text8Codec& codec) {
    json parameters = json::object();
    for (const auto& [name, value] : run.parameters) {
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
    return out.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

Expected<SavedRun, std::string> ReadSavedRun(const std::string& path, const Text8Codec& codec) {
    const auto text = ReadRegularFile(path, kMostBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    return ParseSavedRun(*text, path, codec);
}

Expected<SavedRun, std::string> ParseSavedRun(std::string_view text, const std::string& path,
                                              const Text8Codec& codec) {
    const std::string notA = path + ": not a run saved by zdv-notify --save";
    return json_read::ReadJson<SavedRun>(text, notA, [&](const json_read::Json& j) {
        if (!j.is_object() || !j.contains("format") || j.at("format") != kFormat) {
            throw Fault{notA};
        }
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
        run.workerIndex = worker.at("index").get<int>();
        run.workers = worker.at("of").get<int>();
        run.runId = worker.at("run_id").is_null() ? "" : worker.at("run_id").get<std::string>();
        if (run.workers < 1 || run.workerIndex < 0 || run.workerIndex >= run.workers) {
            throw Fault{path + ": worker " + std::to_string(run.workerIndex) + " of " +
                        std::to_string(run.workers) + " is no worker of a run"};
        }
        for (const auto& [name, value] : j.at("parameters").items()) {
            run.parameters.emplace_back(name, value.get<std::string>());
        }
        run.summary = SummaryOf(j.at("run"), codec, path);
        return run;
    });
}

}  // namespace zdv::cli
