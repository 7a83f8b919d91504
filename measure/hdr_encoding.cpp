/*
 * Packs a latency histogram into one line of text and unpacks it again. Encoded writes the counts
 * behind a fixed header, CompressedHistogramText deflates that with zlib behind a cookie and a
 * length, and Base64 makes it text; HistogramFromCompressedText undoes the layers in reverse
 * through FromBase64 and Decoded. On the way back, lengths and cookies are checked before what
 * they describe is used, and a mismatch returns a message. The layout constants come from
 * LatencyHistogram on both sides, so changing them makes texts written earlier unreadable.
 */
#include "measure/hdr_encoding.h"

#include <zlib.h>

extern "C" {  // libb64's headers say nothing of C++
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace zdv {
namespace {

// HdrHistogram's V2 cookies; 0x10 in the low byte says counts are ZigZag LEB128 with runs of
// zeros as negative numbers.
constexpr std::uint32_t kEncodingCookie = 0x1c849303 | 0x10;
constexpr std::uint32_t kCompressedCookie = 0x1c849304 | 0x10;
constexpr std::size_t kHeaderBytes = 40;
// Eight bytes of seven bits and a ninth of eight hold 8 * 7 + 8 = 64 bits.
constexpr std::size_t kMostWordBytes = 9;
// The most an encoded histogram of ours can inflate to, so that a hostile line cannot make us
// inflate gigabytes.
constexpr std::size_t kMostEncodedBytes =
    kHeaderBytes + kMostWordBytes * LatencyHistogram::kCountsLength;

using Bytes = std::vector<unsigned char>;

// The highest byte goes first: 0x1234 in four bytes is 00 00 12 34.
void PutBigEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

std::uint64_t GetBigEndian(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

// LEB128 of the ZigZag form, in at most nine bytes: the ninth holds its eight bits whole.
void PutZigZag(Bytes& out, std::int64_t value) {
    // ZigZag folds the sign into the lowest bit, so small negative numbers stay short: 0, -1, 1,
    // -2 become 0, 1, 2, 3. For example, 100 becomes 200 and is written as the bytes C8 01.
    auto v = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
    for (int i = 0; i < 8; ++i) {
        if (v < 0x80) {
            out.push_back(static_cast<unsigned char>(v));
            return;
        }
        out.push_back(static_cast<unsigned char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    // Eight rounds have shifted out 56 bits, so what is left fits one byte and needs no
    // continuation bit.
    out.push_back(static_cast<unsigned char>(v));
}

// Nothing when the bytes end inside a number.
std::optional<std::int64_t> GetZigZag(const unsigned char*& at, const unsigned char* end) {
    // `at` moves past the bytes read, so the caller can go straight on to the next number.
    std::uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        if (at == end) {
            return std::nullopt;
        }
        const unsigned char b = *at++;
        if (i == 8) {
            // The ninth byte's top bit is data, not a sign that more follows.
            v |= std::uint64_t{b} << 56;
            break;
        }
        v |= std::uint64_t{b & 0x7fU} << (7 * i);
        if ((b & 0x80) == 0) {
            break;
        }
    }
    // Undoes the ZigZag: the lowest bit becomes a mask of all zeros or all ones. C8 01 gives v =
    // 200 and so 100; v = 3 gives -2.
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

// Relies on the saved buckets being in ascending index order, since the gaps are unsigned
// differences. Count 5 at index 2 and count 1 at index 4 are written as -2, 5, 0, 1: a run of two
// zeros, the count, a single zero, the count. Zeros after the last bucket are not written.
Bytes Encoded(const LatencyHistogram& h) {
    Bytes payload;
    std::size_t next = 0;  // the index after the last one written
    for (const auto& [index, count] : h.Saved().buckets) {
        if (index - next > 1) {
            PutZigZag(payload, -static_cast<std::int64_t>(index - next));
        } else if (index - next == 1) {
            PutZigZag(payload, 0);
        }
        PutZigZag(payload, static_cast<std::int64_t>(count));
        next = index + 1;
    }
    Bytes out;
    PutBigEndian(out, kEncodingCookie, 4);
    PutBigEndian(out, payload.size(), 4);
    PutBigEndian(out, 0, 4);  // normalizing index offset
    PutBigEndian(out, LatencyHistogram::kSignificantDigits, 4);
    PutBigEndian(out, LatencyHistogram::kLowestNs, 8);
    PutBigEndian(out, LatencyHistogram::kHighestNs, 8);
    PutBigEndian(out, std::bit_cast<std::uint64_t>(1.0), 8);  // integer to double ratio
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// libb64 breaks its lines; a histogram's text is one line.
std::string Base64(const Bytes& bytes) {
    // Base64 needs four characters for three bytes; the rest of the room takes the padding and
    // libb64's line breaks, which are erased below.
    std::string text(2 * bytes.size() + 8, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);
    int n = base64_encode_block(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size()), text.data(), &state);
    n += base64_encode_blockend(text.data() + n, &state);
    text.resize(static_cast<std::size_t>(n));
    std::erase(text, '\n');
    return text;
}

// libb64 skips what is not of its alphabet: the text is checked first, whole.
std::optional<Bytes> FromBase64(std::string_view text) {
    // The length is bounded before anything is allocated for the decoded bytes.
    if (text.empty() || text.size() % 4 != 0 ||
        text.size() > 2 * compressBound(kMostEncodedBytes)) {
        return std::nullopt;
    }
    // "QUI=" has its last other character at 2, so 4 - 2 - 1 = 1. For a text of "=" alone the
    // search gives npos and the unsigned sum wraps to the full length, which is refused as more
    // than 2.
    const auto padding = text.size() - text.find_last_not_of('=') - 1;
    const bool alphabet = std::all_of(
        text.begin(), text.end() - static_cast<long>(padding),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
    if (padding > 2 || !alphabet) {
        return std::nullopt;
    }
    // Three bytes per four characters is the most that can come out; padding makes it less, hence
    // the resize after decoding.
    Bytes bytes(text.size() / 4 * 3);
    base64_decodestate state;
    base64_init_decodestate(&state);
    const int n = base64_decode_block(text.data(), static_cast<int>(text.size()),
                                      reinterpret_cast<char*>(bytes.data()), &state);
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

using Failed = Unexpected<std::string>;

// The counts of an uncompressed encoding.
Expected<LatencyHistogram, std::string> Decoded(const Bytes& in, std::uint64_t maxNs) {
    // The size is tested first because the fixed header offsets below are read without further
    // checks.
    if (in.size() < kHeaderBytes || GetBigEndian(in.data(), 4) != kEncodingCookie) {
        return Failed{"not an HdrHistogram V2 encoding"};
    }
    const std::uint64_t payloadBytes = GetBigEndian(in.data() + 4, 4);
    if (payloadBytes != in.size() - kHeaderBytes || GetBigEndian(in.data() + 8, 4) != 0) {
        return Failed{"an HdrHistogram encoding whose length or offset does not fit"};
    }
    // The highest trackable value, at byte 24, is not compared: what matters is whether a count
    // lies past the limit, and the loop below decides that.
    if (GetBigEndian(in.data() + 12, 4) != LatencyHistogram::kSignificantDigits ||
        GetBigEndian(in.data() + 16, 8) != LatencyHistogram::kLowestNs ||
        GetBigEndian(in.data() + 32, 8) != std::bit_cast<std::uint64_t>(1.0)) {
        return Failed{"a histogram of another layout (this reads 3 significant digits, in ns)"};
    }
    LatencyHistogram::State state;
    const unsigned char* at = in.data() + kHeaderBytes;
    const unsigned char* const end = in.data() + in.size();
    // Past the last index an hour needs, any count is refused; runs saturate there.
    const std::uint64_t limit = LatencyHistogram::IndexOf(LatencyHistogram::kHighestNs) + 1;
    std::uint64_t index = 0;
    while (at != end) {
        const auto value = GetZigZag(at, end);
        if (!value) {
            return Failed{"an HdrHistogram encoding cut short"};
        }
        if (*value < 0) {
            // Adding 1 before negating keeps the smallest 64-bit value from overflowing: -3 gives
            // -(-2) + 1 = 3.
            const auto run = static_cast<std::uint64_t>(-(*value + 1)) + 1;
            // Both terms are at most `limit`, so the sum cannot wrap however long the run claims
            // to be.
            index = std::min(limit, index + std::min(run, limit));
            continue;
        }
        // Zeros past the limit are harmless and only a positive count there is refused, so an
        // encoding that spells out its trailing zeros still reads.
        if (*value > 0) {
            if (index >= limit) {
                return Failed{"a histogram with values past an hour"};
            }
            state.buckets.emplace_back(index, static_cast<std::uint64_t>(*value));
        }
        index = std::min(limit, index + 1);
    }
    // The extremes are rebuilt from the buckets: the minimum is the first bucket's lower edge, and
    // `maxNs` is kept only as far as it lies within the last bucket. Were that bucket 2000 to 2001
    // ns, a maxNs of 0 would give 2000 and one of 5000 would give 2001.
    if (!state.buckets.empty()) {
        const auto first = state.buckets.front().first;
        const auto last = state.buckets.back().first;
        state.minNs = LatencyHistogram::LowestAt(first);
        state.maxNs =
            std::clamp(maxNs, LatencyHistogram::LowestAt(last),
                       std::min(LatencyHistogram::HighestAt(last), LatencyHistogram::kHighestNs));
        state.minNs = std::min(state.minNs, state.maxNs);
    }
    auto h = LatencyHistogram::Restored(state);
    if (!h) {
        return Failed{"a histogram whose counts do not fit together"};
    }
    return std::move(*h);
}

}  // namespace

std::string CompressedHistogramText(const LatencyHistogram& h) {
    const Bytes encoded = Encoded(h);
    // compressBound is zlib's worst case, so the output buffer cannot be too small. compress2 then
    // replaces `size` with the length used, and the second resize cuts the rest off.
    uLongf size = compressBound(static_cast<uLong>(encoded.size()));
    Bytes out;
    PutBigEndian(out, kCompressedCookie, 4);
    PutBigEndian(out, 0, 4);  // the compressed length, once known
    out.resize(8 + size);
    compress2(out.data() + 8, &size, encoded.data(), static_cast<uLong>(encoded.size()),
              Z_DEFAULT_COMPRESSION);
    out.resize(8 + size);
    for (int i = 0; i < 4; ++i) {
        // Fills the length in big-endian order, as GetBigEndian reads it: 300 becomes 00 00 01 2C.
        out[4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * (3 - i)));
    }
    return Base64(out);
}

Expected<LatencyHistogram, std::string> HistogramFromCompressedText(std::string_view text,
                                                                    std::uint64_t maxNs) {
    const auto bytes = FromBase64(text);
    if (!bytes || bytes->size() < 8) {
        return Failed{"not a histogram in base64"};
    }
    if (GetBigEndian(bytes->data(), 4) != kCompressedCookie) {
        return Failed{"not an HdrHistogram compressed V2 histogram"};
    }
    const std::uint64_t length = GetBigEndian(bytes->data() + 4, 4);
    if (length != bytes->size() - 8) {
        return Failed{"a compressed histogram whose length does not fit"};
    }
    // The buffer has the largest size a valid encoding can reach; uncompress fails rather than
    // writing past it, and sets `size` to what it wrote.
    Bytes inflated(kMostEncodedBytes);
    auto size = static_cast<uLongf>(inflated.size());
    if (uncompress(inflated.data(), &size, bytes->data() + 8, static_cast<uLong>(length)) != Z_OK) {
        return Failed{"a compressed histogram that does not inflate"};
    }
    inflated.resize(size);
    return Decoded(inflated, maxNs);
}

}  // namespace zdv
