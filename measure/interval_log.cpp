/*
 * Writes a run's latency histograms as an HdrHistogram interval log and parses such a log back.
 * ParseIntervalLog splits the text into lines and hands them to Reader, whose methods fill one
 * IntervalLog and return a fault message or nothing; the first fault ends the parse. The start
 * time and the column line must come before the first interval, while the version line may stand
 * anywhere and is looked for at the end. The prefixes and column text are shared by both
 * directions, so changing one changes what is written and what is accepted.
 */
#include "measure/interval_log.h"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/number_range.h"
#include "base/number_text.h"
#include "measure/hdr_encoding.h"

namespace zdv {
namespace {

constexpr std::string_view kVersionLine = "#[Histogram log format version 1.3]";
constexpr std::string_view kStartPrefix = "#[StartTime: ";
constexpr std::string_view kBasePrefix = "#[BaseTime: ";
constexpr std::string_view kRunPrefix = "#[zdv-notify run: ";
constexpr std::string_view kColumns =
    R"("StartTimestamp","Interval_Length","Interval_Max","Interval_Compressed_Histogram")";

// Whole seconds in UTC, for people only: the parser stops at the space after the number and never
// reads this date.
std::string DateText(double epochS) {
    const auto t = static_cast<std::time_t>(epochS);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S UTC %Y", &utc);
    return text;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and a text ending in the separator gives a
// last empty part. The parts are views, so the text must outlive them.
std::vector<std::string_view> Split(std::string_view line, char by) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const auto next = line.find(by, at);
        parts.push_back(line.substr(at, next - at));
        if (next == std::string_view::npos) {
            return parts;
        }
        at = next + 1;
    }
}

// The number a comment holds after its prefix, up to the first space.
std::optional<double> NumberAfter(std::string_view line, std::string_view prefix) {
    const std::string_view rest = line.substr(prefix.size());
    return ParseDecimal(rest.substr(0, rest.find(' ')));
}

// What the parse has gathered so far. `path` is a reference and must outlive the reader; it serves
// only to put "path:line: " before a fault. The methods return a message on a fault and nothing
// when the parse may go on.
struct Reader {
    const std::string& path;
    double nowEpochS;
    IntervalLog log;
    bool started = false;
    bool versioned = false;

    std::string Where(std::size_t line) const { return path + ":" + std::to_string(line) + ": "; }

    // Comments that match none of these forms are passed over, such as the "Logged with" line, so
    // logs with further comments still read.
    std::optional<std::string> Comment(std::string_view line, std::size_t number) {
        if (line == kVersionLine) {
            versioned = true;
        } else if (line.starts_with(kStartPrefix)) {
            const auto start = NumberAfter(line, kStartPrefix);
            if (!start || !NearNow(*start, nowEpochS)) {
                return Where(number) +
                       "a start time that is not a number of seconds since the epoch within a "
                       "year of now";
            }
            log.startEpochS = *start;
            started = true;
        } else if (line.starts_with(kBasePrefix)) {
            const auto base = NumberAfter(line, kBasePrefix);
            // The base must follow the start time and agree with it to half a millisecond, half a
            // unit of the last of the three decimals written.
            if (!base || !started || std::abs(*base - log.startEpochS) > 0.0005) {
                return Where(number) + "a base time other than the start time";
            }
        } else if (line.starts_with(kRunPrefix) && line.ends_with("]")) {
            // Cuts off the prefix and the closing bracket, which leaves the bare JSON object.
            return RunComment(line.substr(kRunPrefix.size(), line.size() - kRunPrefix.size() - 1),
                              number);
        }
        return std::nullopt;
    }

    std::optional<std::string> RunComment(std::string_view text, std::size_t number) {
        // With exceptions turned off, malformed JSON gives a discarded value, which is no object
        // and so falls into the refusal below.
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("worker") || !j.contains("of") ||
            !j["worker"].is_number_integer() || !j["of"].is_number_integer() ||
            (j.contains("run_id") && !j["run_id"].is_string())) {
            return Where(number) + "a run comment that is not ours";
        }
        // Read as the JSON has them, never narrowed: 4294967298 is no 2.
        const auto workers = j["of"].get<std::int64_t>();
        const auto index = j["worker"].get<std::int64_t>();
        if (j["of"].is_number_unsigned() && j["of"].get<std::uint64_t>() > kMostCount) {
            return Where(number) + "a run comment that is not ours";
        }
        // Worker indexes count from 0: a run of 4 has workers 0 to 3, and 4 of 4 is refused.
        if (workers < 1 || workers > kMostWorkers || index < 0 || index >= workers) {
            return Where(number) + "worker " + j["worker"].dump() + " of " + j["of"].dump() +
                   " is no worker of a run (of 1 to " + std::to_string(kMostWorkers) + ")";
        }
        log.workerIndex = static_cast<int>(index);
        log.workers = static_cast<int>(workers);
        // A missing run_id reads as an empty one, which IntervalLogText in turn leaves out.
        log.runId = j.value("run_id", "");
        return std::nullopt;
    }

    std::optional<std::string> Interval(std::string_view line, std::size_t number) {
        if (line.starts_with("Tag=")) {
            return Where(number) + "a tagged interval (this reads untagged logs)";
        }
        // Base64 has no comma in its alphabet, so the histogram stays whole in the fourth column.
        const auto parts = Split(line, ',');
        if (parts.size() != 4) {
            return Where(number) + "an interval line without its four columns";
        }
        const auto start = ParseDecimal(parts[0]);
        const auto length = ParseDecimal(parts[1]);
        const auto maxMs = ParseDecimal(parts[2]);
        if (!start || !length || !maxMs || !Within(*start, 0, kYearSeconds) ||
            !Within(*length, 0, kYearSeconds) || !Within(*maxMs, 0, 3.6e6)) {
            return Where(number) + "an interval whose start, length or maximum is not a number";
        }
        // Milliseconds become nanoseconds: 1.5 gives 1500000. The column is rounded to three
        // decimals when written, so the value only guides the maximum, which the decoder keeps
        // within the last bucket.
        auto h = HistogramFromCompressedText(parts[3], std::llround(*maxMs * 1e6));
        if (!h) {
            return Where(number) + h.error();
        }
        log.intervals.push_back({*start, *length, std::move(*h)});
        return std::nullopt;
    }
};

}  // namespace

std::string IntervalLogText(const IntervalLog& log, const std::string& loggedWith) {
    std::string out = "#[Logged with " + loggedWith + "]\n";
    // A single worker without a run id gets no run comment, and reading such a log leaves the
    // worker fields at their defaults.
    if (log.workers > 1 || !log.runId.empty()) {
        nlohmann::json run = {{"worker", log.workerIndex}, {"of", log.workers}};
        if (!log.runId.empty()) {
            run["run_id"] = log.runId;
        }
        // Invalid UTF-8 in the run id is replaced; by default dump would throw on it.
        out += std::string(kRunPrefix) +
               run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]\n";
    }
    out += std::string(kVersionLine) + "\n";
    // One string serves both the start and the base time, so the parser's comparison of the two
    // holds.
    const std::string start = Decimal(log.startEpochS, 3);
    out += std::string(kStartPrefix) + start + " (seconds since epoch), " +
           DateText(log.startEpochS) + "]\n";
    out += std::string(kBasePrefix) + start + " (seconds since epoch)]\n";
    out += std::string(kColumns) + "\n";
    for (const IntervalLog::Interval& i : log.intervals) {
        out += Decimal(i.startS, 3) + "," + Decimal(i.lengthS, 3) + "," +
               Decimal(i.latency.MaxMs(), 3) + "," + CompressedHistogramText(i.latency) + "\n";
    }
    return out;
}

Expected<IntervalLog, std::string> ParseIntervalLog(std::string_view text, const std::string& path,
                                                    double nowEpochS) {
    Reader reader{path, nowEpochS};
    bool columns = false;
    const auto lines = Split(text, '\n');
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // Line numbers in faults count from 1, hence the n + 1 below.
        std::string_view line = lines[n];
        // Logs with CRLF line ends are read too; without this the exact comparisons with the
        // version and column lines would fail.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::optional<std::string> fault;
        // Also covers the empty last part that Split gives after a final newline.
        if (line.empty()) {
            continue;
        }
        if (line.starts_with('#')) {
            fault = reader.Comment(line, n + 1);
        } else if (line.starts_with('"')) {
            // The column line must match to the character, since Interval takes the columns by
            // position.
            columns = line == kColumns;
            fault = columns ? std::nullopt
                            : std::optional(reader.Where(n + 1) + "columns other than 1.3's");
        } else if (!columns || !reader.started) {
            fault = reader.Where(n + 1) + "an interval before the log's start time and columns";
        } else {
            fault = reader.Interval(line, n + 1);
        }
        if (fault) {
            return Unexpected{*fault};
        }
    }
    // A log with its headings but no intervals is accepted.
    if (!reader.versioned || !reader.started || !columns) {
        return Unexpected{path + ": not an HdrHistogram interval log of format 1.3"};
    }
    return std::move(reader.log);
}

}  // namespace zdv
