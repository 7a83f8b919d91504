/*
 * Makes the value of one placeholder for one request and appends it to the caller's text, leaving
 * what is already there untouched. AppendValue chooses by kind and leaves the formatting to the
 * helpers. The random kinds draw from the Random in the request's draw, so changing how many draws
 * a value takes changes the values that come after it.
 */
#include "template/values.h"

#include <charconv>
#include <ctime>

#include "template/data_file.h"

namespace zdv::tmpl {
namespace {

// The most a byte of a time format makes: no conversion of the C locale's is longer ("%c" is 24).
constexpr std::size_t kMostPerByte = 64;

// Both ends are included, and `low` must not be above `high`, as the distribution requires.
std::uint64_t Between(std::uint64_t low, std::uint64_t high, Random& random) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
}

void AppendNumber(std::uint64_t v, int width, std::string& out) {
    // The largest 64-bit number has 20 digits, so to_chars can't run out of room.
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    const auto length = static_cast<int>(end - digits);
    // The width is a minimum: at width 3, 7 becomes "007" and 1234 stays whole.
    if (length < width) {
        out.append(static_cast<std::size_t>(width - length), '0');
    }
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendAmount(std::uint64_t hundredths, std::string& out) {
    AppendNumber(hundredths / 100, 0, out);
    out += '.';
    // The width of 2 keeps the zero: 1205 is "12.05", not "12.5".
    AppendNumber(hundredths % 100, 2, out);
}

// Walks from the right, doubling every other digit; a doubled 7 gives 14 and counts as 5.
// `doubleLast` is false for a complete number and true while the check digit is still to come,
// since the last digit will then be second from the right.
int LuhnSum(std::string_view digits, bool doubleLast) {
    int sum = 0;
    bool doubled = doubleLast;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, doubled = !doubled) {
        int d = *it - '0';
        if (doubled) {
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        }
        sum += d;
    }
    return sum;
}

}  // namespace

void AppendUuid(Random& random, std::string& out) {
    std::uint64_t hi = random();
    std::uint64_t lo = random();
    hi = (hi & ~0xF000ULL) | 0x4000ULL;              // version 4
    lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);  // RFC 4122's variant
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            out += '-';
        }
        const std::uint64_t half = i < 16 ? hi : lo;
        // Takes four bits at a time from the top: digit 0 shifts by 60, digit 15 by 0, and digit
        // 16 starts again at the top of `lo`.
        out += kHex[(half >> (60 - 4 * (i % 16))) & 0xF];
    }
}

bool LuhnValid(std::string_view digits) {
    return !digits.empty() && LuhnSum(digits, false) % 10 == 0;
}

void AppendCard(std::string_view prefix, int length, Random& random, std::string& out) {
    // `out` may already hold other text, which must stay out of the Luhn sum.
    const std::size_t start = out.size();
    out += prefix;
    // The digits between the prefix and the check digit, at most 18, from one draw.
    const int digits = length - 1 - static_cast<int>(prefix.size());
    if (digits > 0) {
        std::uint64_t most = 1;
        for (int i = 0; i < digits; ++i) {
            most *= 10;
        }
        // For 16 digits and a prefix of 6, nine are left: the draw is 0 to 999999999, padded to
        // nine so that the length holds.
        AppendNumber(Between(0, most - 1, random), digits, out);
    }
    // The check digit makes the sum a multiple of ten, the others doubled from the right.
    const int sum = LuhnSum(std::string_view(out).substr(start), true);
    // A sum of 27 needs 3; a sum of 30 gives 10 - 0, which the outer remainder turns into 0.
    out += static_cast<char>('0' + (10 - sum % 10) % 10);
}

void AppendTime(std::int64_t unixMs, const std::string& format, std::string& out) {
    // Rounds down before 1970 too: -1 ms gives second -1 and 999 ms. Plain division would give
    // second 0 and a negative remainder, which becomes huge once unsigned.
    const auto seconds =
        static_cast<std::time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
    const auto ms = static_cast<std::uint64_t>(unixMs - static_cast<std::int64_t>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::string pattern;
    if (format.empty()) {
        pattern = "%Y-%m-%dT%H:%M:%S.%fZ";
    } else {
        pattern = format;
    }
    // %f first: strftime does not know it.
    std::string expanded;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'f') {
                AppendNumber(ms, 3, expanded);
            } else {
                // Both characters are copied together, so in "%%f" the second percent sign is not
                // taken for the start of %f.
                expanded.append(pattern, i, 2);
            }
            ++i;
            continue;
        }
        expanded += pattern[i];
    }
    if (expanded.empty()) {
        return;
    }
    char text[512];
    std::size_t n = std::strftime(text, sizeof text, expanded.c_str(), &utc);
    // Up to seven bytes of pattern make at most 448 characters, so there a 0 can only mean an
    // empty result.
    if (n > 0 || expanded.size() * kMostPerByte < sizeof text) {
        out.append(text, n);
        return;
    }
    // strftime says 0 both for an empty result and for one that does not fit: a buffer that
    // fits any result tells them apart, and the value goes whole to its length check.
    std::string whole(expanded.size() * kMostPerByte + 1, '\0');
    n = std::strftime(whole.data(), whole.size(), expanded.c_str(), &utc);
    out.append(whole.data(), n);
}

bool AppendValue(const Placeholder& p, const RequestDraw& draw, std::string& out) {
    switch (p.kind) {
        case Kind::Seq:
            AppendNumber(draw.seq, p.width, out);
            return true;
        case Kind::Now:
            AppendTime(draw.unixMs, p.format, out);
            return true;
        case Kind::Uuid:
            AppendUuid(*draw.random, out);
            return true;
        case Kind::Int:
            AppendNumber(Between(p.low, p.high, *draw.random), 0, out);
            return true;
        case Kind::Amount:
            AppendAmount(Between(p.low, p.high, *draw.random), out);
            return true;
        case Kind::Pick:
            // The upper bound is included, hence the - 1; `words` must hold at least one word, or
            // it would wrap around.
            out += p.words[Between(0, p.words.size() - 1, *draw.random)];
            return true;
        case Kind::Card:
            AppendCard(p.prefix, p.length, *draw.random, out);
            return true;
        case Kind::Csv:
            // RequestSources::Draw sets the data and row when the template's needs include a row;
            // the column must be bound before.
            out += draw.data->Cell(draw.row, p.column);
            return true;
        case Kind::Env:
            out += p.value;
            return true;
        case Kind::Var:
            // No variables at all and a name not found are alike: nothing is appended, and Render
            // reports this placeholder.
            if (const std::string* v = draw.vars ? draw.vars->Find(p.name) : nullptr) {
                out += *v;
                return true;
            }
            return false;
        case Kind::Field:
        case Kind::Request:
            if (draw.echo != nullptr) {
                draw.echo->Append(p, out);
                return true;
            }
            return false;
    }
    return false;
}

}  // namespace zdv::tmpl
