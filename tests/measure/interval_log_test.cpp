/*
 * Checks the interval log from the inside out: first the compressed text of one histogram, then
 * the whole log that carries such texts line by line. Each layer is written and read back to the
 * same counts, then fed damaged input that has to be refused. The damaged histograms are built by
 * hand, Header and With making the raw bytes and Wrapped deflating and encoding them, so that one
 * field at a time can be wrong.
 */
#include <gtest/gtest.h>
#include <zlib.h>

extern "C" {
#include <b64/cencode.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "measure/hdr_encoding.h"
#include "measure/interval_log.h"

namespace zdv {
namespace {

using std::chrono::microseconds;

// Repeatable latencies from 300 ns up to just over 90 ms. With 20,000 values at a step of 7,919
// the product reaches about 158 million, so it wraps past the 90 million limit and fills the range
// unevenly.
LatencyHistogram Spread(int n, int stepNs) {
    LatencyHistogram h;
    for (int i = 0; i < n; ++i) {
        h.Add(std::chrono::nanoseconds(300 + (static_cast<std::int64_t>(i) * stepNs) % 90'000'000));
    }
    return h;
}

// Leaves out the extremes, since a maximum that was read back is exact only to its bucket.
void ExpectSameCounts(const LatencyHistogram& a, const LatencyHistogram& b) {
    EXPECT_EQ(a.Count(), b.Count());
    EXPECT_EQ(a.Saved().buckets, b.Saved().buckets);
}

// Every count comes back where it was, the maximum within its bucket.
TEST(HdrEncoding, CountsComeBackExactly) {
    // The four are a wide spread, three neighbouring values, an empty histogram and a single
    // value.
    for (const LatencyHistogram& h :
         {Spread(20'000, 7919), Spread(3, 1), LatencyHistogram{}, Spread(1, 0)}) {
        const std::string text = CompressedHistogramText(h);
        // The cookie's bytes 1c 84 93 make "HIST", and the top six bits of 14 make the "F".
        EXPECT_TRUE(text.starts_with("HISTF")) << text;  // the V2 compressed cookie, in base64
        // The maximum is handed over beside the text, in nanoseconds. Rounding matters: cutting
        // off the fraction could lose a nanosecond to the trip through milliseconds.
        const auto back = HistogramFromCompressedText(text, std::llround(h.MaxMs() * 1e6));
        ASSERT_TRUE(back) << back.error();
        ExpectSameCounts(*back, h);
        // For the empty histogram the tolerance is zero, so its maximum has to come back as
        // exactly 0.
        EXPECT_NEAR(back->MaxMs(), h.MaxMs(), h.MaxMs() / 1000);
    }
    // One count at each end of the range, with tens of thousands of empty buckets between them to
    // be written as a run of zeros.
    LatencyHistogram far;
    far.Add(std::chrono::hours(1));
    far.Add(std::chrono::nanoseconds(1));
    const auto back = HistogramFromCompressedText(CompressedHistogramText(far), 3'600'000'000'000);
    ASSERT_TRUE(back) << back.error();
    ExpectSameCounts(*back, far);
}

// What a hostile or foreign line may carry, wrapped as HdrHistogram wraps it: a cookie, a
// length and the deflated bytes, in base64.
std::string Wrapped(const std::vector<unsigned char>& raw, std::uint32_t cookie = 0x1c849314) {
    // Only the worst-case size is known here. compress2 replaces it with the real one, which both
    // the resize and the length field below depend on.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> out(8 + size);
    compress2(out.data() + 8, &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(8 + size);
    // Both fields are big-endian: the shifts run 24, 16, 8, 0, so the highest byte comes first.
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(cookie >> (24 - 8 * i));
        out[4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (24 - 8 * i));
    }
    // Base64 needs four characters for three bytes; twice the size plus 8 also leaves room for
    // padding and the encoder's line breaks, which are erased below.
    std::string text(2 * out.size() + 8, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);
    int n = base64_encode_block(reinterpret_cast<const char*>(out.data()),
                                static_cast<int>(out.size()), text.data(), &state);
    n += base64_encode_blockend(text.data() + n, &state);
    text.resize(static_cast<std::size_t>(n));
    std::erase(text, '\n');
    return text;
}

// Takes the payload length as a claim and never compares it with the bytes that follow, so a case
// can make it lie.
std::vector<unsigned char> Header(std::uint32_t digits, std::uint32_t payload) {
    std::vector<unsigned char> h = {0x1c, 0x84, 0x93, 0x13};
    for (const std::uint64_t v :
         {std::uint64_t{payload}, std::uint64_t{0}, std::uint64_t{digits}}) {
        for (int i = 3; i >= 0; --i) {
            h.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    // The last value is the bit pattern of the double 1.0, sent as an integer to get the same byte
    // order.
    for (const std::uint64_t v :
         {std::uint64_t{1}, std::uint64_t{3'600'000'000'000}, std::uint64_t{0x3ff0000000000000}}) {
        for (int i = 7; i >= 0; --i) {
            h.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    return h;
}

std::vector<unsigned char> With(std::vector<unsigned char> header,
                                const std::vector<unsigned char>& payload) {
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

TEST(HdrEncoding, WhatIsNoHistogramOfOursIsRefused) {
    const std::string good = CompressedHistogramText(Spread(500, 131));
    std::string corrupt = good;
    // Swapping in 'B' where an 'A' already stands makes sure that the text really changes.
    corrupt[corrupt.size() / 2] = corrupt[corrupt.size() / 2] == 'A' ? 'B' : 'A';
    // A zero run far past an hour, then a count; and zeros that inflate past any histogram.
    const std::vector<unsigned char> farRun = {0x81, 0x80, 0x80, 0x80, 0x10, 0x02};
    struct Case {
        const char* what;
        std::string text;
    };
    // "Cut short" keeps a multiple of four characters, so the base64 itself stays whole and the
    // data inside is what ends early. In "a number cut short" the high bit of 0x82 promises
    // another byte, but the payload has only that one.
    const Case cases[] = {
        {"empty", ""},
        {"not base64", "HISTF!!!"},
        {"cut short", good.substr(0, (good.size() / 8) * 4)},
        {"corrupted", corrupt},
        {"another cookie", Wrapped(With(Header(3, 2), {0x02, 0x02}), 0x1c849304)},
        {"two digits", Wrapped(With(Header(2, 2), {0x02, 0x02}))},
        {"a payload length that lies", Wrapped(With(Header(3, 9), {0x02, 0x02}))},
        {"a number cut short", Wrapped(With(Header(3, 1), {0x82}))},
        {"past an hour", Wrapped(With(Header(3, 6), farRun))},
        {"a bomb", Wrapped(std::vector<unsigned char>(8 << 20, 0))},
    };
    for (const Case& c : cases) {
        const auto h = HistogramFromCompressedText(c.text, 1000);
        EXPECT_FALSE(h) << c.what;
    }
    // The same wrapping of a sound payload reads: the cases above fail for what they show.
    const auto sound = HistogramFromCompressedText(Wrapped(With(Header(3, 2), {0x00, 0x06})), 1);
    ASSERT_TRUE(sound) << sound.error();
    // In the payload 0x00 is a count of zero and 0x06 is the zigzag form of 3, which gives the
    // total.
    EXPECT_EQ(sound->Count(), 3u);
}

// The time the logs below are read at: their start is a few seconds before it.
constexpr double kNow = 1'766'000'005;

// The quotes in the run id have to survive escaping, and the last interval lasts half a second, as
// when a run stops between ticks. The start's .125 is exact in binary and fits the three decimals
// written.
IntervalLog ThreeSeconds() {
    IntervalLog log;
    log.startEpochS = 1'766'000'000.125;
    log.workerIndex = 1;
    log.workers = 3;
    log.runId = "nightly \"42\"";
    for (int s = 0; s < 3; ++s) {
        log.intervals.push_back(
            {static_cast<double>(s), s == 2 ? 0.5 : 1.0, Spread(100 * (s + 1), 977)});
    }
    return log;
}

TEST(IntervalLog, ReadsBackWhatItWrote) {
    const IntervalLog log = ThreeSeconds();
    const std::string text = IntervalLogText(log, "zdv-notify 1.2");
    EXPECT_TRUE(text.starts_with("#[Logged with zdv-notify 1.2]\n")) << text;
    EXPECT_NE(text.find("#[Histogram log format version 1.3]\n"), std::string::npos);
    EXPECT_NE(text.find("#[StartTime: 1766000000.125 (seconds since epoch), "), std::string::npos);
    EXPECT_NE(text.find("\n2.000,0.500,"), std::string::npos) << text;
    const auto back = ParseIntervalLog(text, "run.hlog", kNow);
    ASSERT_TRUE(back) << back.error();
    EXPECT_DOUBLE_EQ(back->startEpochS, log.startEpochS);
    EXPECT_EQ(back->workerIndex, 1);
    EXPECT_EQ(back->workers, 3);
    EXPECT_EQ(back->runId, log.runId);
    ASSERT_EQ(back->intervals.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(back->intervals[i].startS, log.intervals[i].startS);
        EXPECT_DOUBLE_EQ(back->intervals[i].lengthS, log.intervals[i].lengthS);
        ExpectSameCounts(back->intervals[i].latency, log.intervals[i].latency);
    }
}

TEST(IntervalLog, WhatIsNoLogOfOursIsRefusedNamingTheLine) {
    const std::string text = IntervalLogText(ThreeSeconds(), "zdv-notify");
    // Gives the offset just past the n-th newline, where line n + 1 starts. The text must have
    // that many lines: find would otherwise return npos, and adding 1 wraps it to 0.
    const auto lineOf = [&](int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            at = text.find('\n', at) + 1;
        }
        return at;
    };
    const std::size_t firstInterval = lineOf(6);
    const std::string head = text.substr(0, firstInterval);
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    };
    // Workers count from 0, so 3 of 3 is one too many. 4294967298 is 2^32 + 2: cut to 32 bits it
    // would be 2, and worker 1 of 2 would look sound. The start of 1734000000 lies 32,000,005
    // seconds before kNow, about 370 days. Cases made of a bad line alone show that its fault is
    // reported ahead of the missing version.
    const Case cases[] = {
        {"no version", text.substr(lineOf(3)), "run.hlog: not an HdrHistogram interval log"},
        {"nothing", "", "run.hlog: not an HdrHistogram interval log"},
        {"an interval first", text.substr(lineOf(6)), "run.hlog:1: an interval before"},
        {"three columns", head + "0.000,1.000,HISTF\n", "run.hlog:7: an interval line without"},
        {"a bad number", head + "x,1.000,1.0,HISTF\n", "run.hlog:7: an interval whose"},
        {"tagged", head + "Tag=a,0.000,1.000,1.0,HISTF\n", "run.hlog:7: a tagged interval"},
        {"a bad histogram", head + "0.000,1.000,1.0,HISTFAAAAA==\n", "run.hlog:7: "},
        {"other columns", "#[StartTime: 1766000000 (x)]\n\"a\",\"b\"\n",
         "run.hlog:2: columns other"},
        {"a worker past the run",
         "#[zdv-notify run: {\"worker\":3,\"of\":3}]\n" + text.substr(lineOf(2)),
         "run.hlog:1: worker 3 of 3 is no worker"},
        {"a worker count that is no int",
         "#[zdv-notify run: {\"worker\":1,\"of\":4294967298}]\n" + text.substr(lineOf(2)),
         "run.hlog:1: worker 1 of 4294967298 is no worker"},
        {"more workers than --workers takes",
         "#[zdv-notify run: {\"worker\":0,\"of\":1025}]\n" + text.substr(lineOf(2)),
         "run.hlog:1: worker 0 of 1025 is no worker"},
        {"a start far off", "#[StartTime: 100000000000000000000000 (x)]\n",
         "run.hlog:1: a start time"},
        {"a start of nan", "#[StartTime: nan (x)]\n", "run.hlog:1: a start time"},
        {"a start of inf", "#[StartTime: inf (x)]\n", "run.hlog:1: a start time"},
        {"a start over a year ago", "#[StartTime: 1734000000 (x)]\n", "run.hlog:1: a start time"},
        {"an interval at nan", head + "nan,1.000,1.0,HISTF\n", "run.hlog:7: an interval whose"},
        {"an interval of -1 s", head + "0.000,-1.000,1.0,HISTF\n", "run.hlog:7: an interval whose"},
        {"an interval of inf s", head + "0.000,inf,1.0,HISTF\n", "run.hlog:7: an interval whose"},
        {"a base time of nan", text.substr(0, lineOf(4)) + "#[BaseTime: nan (x)]\n",
         "run.hlog:5: a base time other"},
        {"a base time of its own", text.substr(0, lineOf(4)) + "#[BaseTime: 12.000 (x)]\n",
         "run.hlog:5: a base time other"},
    };
    for (const Case& c : cases) {
        const auto log = ParseIntervalLog(c.text, "run.hlog", kNow);
        ASSERT_FALSE(log) << c.what;
        // Only the start of each message is fixed, so its wording may grow at the end.
        EXPECT_TRUE(log.error().starts_with(c.says)) << c.what << ": " << log.error();
    }
}

}  // namespace
}  // namespace zdv
