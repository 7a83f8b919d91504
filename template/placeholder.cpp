/*
 * Parses the text between {{ and }} into a Placeholder, without computing any value. The part
 * before the first colon selects the kind and the rest is its argument. The small readers return
 * nothing or false for bad input and know nothing of messages; ParsePlaceholder words the refusal,
 * quoting the placeholder as written and mostly showing a correct form. Arguments are checked here
 * for form and range, but not whether a name stands for anything.
 */
#include "template/placeholder.h"

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace zdv::tmpl {
namespace {

constexpr std::uint64_t kMostWhole = 999'999'999'999'999'999ULL;  // 18 digits

std::string Written(std::string_view inside) {
    return "{{" + std::string(inside) + "}}";
}

// ASCII digits only: a sign, a space or an empty text is refused.
bool Digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Eighteen digits always fit 64 bits, so from_chars cannot overflow and its result needs no check.
// Leading zeros count towards the 18.
std::optional<std::uint64_t> Whole(std::string_view text) {
    std::uint64_t v = 0;
    if (!Digits(text) || text.size() > 18) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A decimal with at most two places, in hundredths: "12", "12.5", "12.50".
std::optional<std::uint64_t> Hundredths(std::string_view text) {
    const auto dot = text.find('.');
    const auto units = Whole(text.substr(0, dot));
    // Keeps the hundredths within 18 digits as well: the largest units allowed,
    // 9,999,999,999,999,999, with .99 come to exactly kMostWhole.
    if (!units || *units > kMostWhole / 100) {
        return std::nullopt;
    }
    std::uint64_t cents = *units * 100;
    if (dot == std::string_view::npos) {
        return cents;
    }
    const std::string_view places = text.substr(dot + 1);
    if (!Digits(places) || places.size() > 2) {
        return std::nullopt;
    }
    // A single place means tenths: "12.5" is 1200 + 50 = 1250, while "12.05" is 1205. "12." and
    // ".5" were refused above, for want of digits on one side.
    cents += (places[0] - '0') * 10 + (places.size() == 2 ? places[1] - '0' : 0);
    return cents;
}

// "A-B" with A <= B, each read by `read`.
template <typename Read>
bool Range(std::string_view text, Read read, std::uint64_t& low, std::uint64_t& high) {
    // The first dash splits the text, so a negative bound such as "-5-3" leaves an empty A and is
    // refused. A missing argument has no dash and fails here too. `low` and `high` are set only on
    // success.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        return false;
    }
    const auto a = read(text.substr(0, dash));
    const auto b = read(text.substr(dash + 1));
    if (!a || !b || *a > *b) {
        return false;
    }
    low = *a;
    high = *b;
    return true;
}

// The conversions strftime knows (C and POSIX) and %f for milliseconds; anything else is refused
// rather than left to the C library.
bool KnownFormat(std::string_view format) {
    constexpr std::string_view kConversions = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%f";
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        // Steps onto the character after the percent sign, so the second one of "%%" does not open
        // a new conversion. A lone one at the end is refused, and so are widths and the E and O
        // modifiers, as in "%5d" or "%Ey".
        if (++i == format.size() || kConversions.find(format[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Braces are barred but colons are not: as only the first colon splits, {{request:a:b}} has the
// name "a:b".
bool Name(std::string_view text) {
    return !text.empty() && text.find_first_of("{}") == std::string_view::npos;
}

using Result = Expected<Placeholder, std::string>;

Result Refuse(std::string_view inside, const std::string& why) {
    return Unexpected{Written(inside) + " " + why};
}

// The words of {{pick:a|b|c}}, or nothing when one is empty: an empty word would leave its field
// out of the requests that draw it.
std::optional<std::vector<std::string>> PickWords(std::string_view arg) {
    std::vector<std::string> words;
    // After the last bar the search finds nothing and substr runs to the end. "a|b|" therefore
    // yields "a", "b" and an empty third word, which refuses the whole; an empty argument fails in
    // the same way.
    for (std::size_t at = 0;;) {
        const auto bar = arg.find('|', at);
        words.emplace_back(arg.substr(at, bar - at));
        if (words.back().empty()) {
            return std::nullopt;
        }
        if (bar == std::string_view::npos) {
            return words;
        }
        at = bar + 1;
    }
}

}  // namespace

Expected<Placeholder, std::string> ParsePlaceholder(std::string_view inside) {
    if (inside.find("{{") != std::string_view::npos) {
        // "{{pick:{{seq}}|x}}" would end at the inner "}}" and send the rest as it stands.
        return Refuse(inside, "holds a placeholder: one cannot stand inside another");
    }
    // Only the first colon counts, so {{now:%H:%M}} keeps "%H:%M" whole as its argument.
    const auto colon = inside.find(':');
    const std::string_view head = inside.substr(0, colon);
    // Tells {{seq}} from {{seq:}}: `arg` is empty in both, but only the first is accepted.
    const bool hasArg = colon != std::string_view::npos;
    const std::string_view arg = hasArg ? inside.substr(colon + 1) : std::string_view{};
    Placeholder p;
    p.written = Written(inside);
    if (head == "seq") {
        p.kind = Kind::Seq;
        if (hasArg) {
            const auto width = Whole(arg);
            if (!width || *width < 1 || *width > 20) {
                return Refuse(inside, "needs a width of 1 to 20 digits: {{seq:8}}");
            }
            p.width = static_cast<int>(*width);
        }
        return p;
    }
    if (head == "now") {
        p.kind = Kind::Now;
        // An empty argument is refused, so an empty format in the result can only mean a plain
        // {{now}}.
        if (hasArg && (arg.empty() || !KnownFormat(arg))) {
            return Refuse(inside,
                          "needs strftime's conversions (and %f for milliseconds): "
                          "{{now:%Y%m%d%H%M%S}}");
        }
        p.format = std::string(arg);
        return p;
    }
    // With an argument, uuid matches nothing further down and ends in the refusal at the bottom.
    if (head == "uuid" && !hasArg) {
        p.kind = Kind::Uuid;
        return p;
    }
    if (head == "int") {
        p.kind = Kind::Int;
        if (!Range(arg, Whole, p.low, p.high)) {
            return Refuse(inside, "needs whole numbers A-B, A not above B: {{int:1-999}}");
        }
        return p;
    }
    if (head == "amount") {
        p.kind = Kind::Amount;
        // The bounds are kept in hundredths: {{amount:1-500}} gives low 100 and high 50000.
        if (!Range(arg, Hundredths, p.low, p.high)) {
            return Refuse(inside,
                          "needs amounts A-B with at most two places, A not above B: "
                          "{{amount:1-500}}");
        }
        return p;
    }
    if (head == "pick") {
        p.kind = Kind::Pick;
        if (!hasArg) {
            return Refuse(inside, "needs words between bars: {{pick:a|b|c}}");
        }
        auto words = PickWords(arg);
        if (!words) {
            return Refuse(inside, "needs words between bars, none of them empty: {{pick:a|b|c}}");
        }
        p.words = std::move(*words);
        return p;
    }
    if (head == "card") {
        p.kind = Kind::Card;
        // Without a second colon the whole argument is the prefix and the length keeps its
        // default. With a third, as in "4000:16:2", the length would be "16:2", which is not a
        // number and is refused.
        const std::string_view prefix = arg.substr(0, arg.find(':'));
        const auto second = arg.find(':');
        if (second != std::string_view::npos) {
            const auto length = Whole(arg.substr(second + 1));
            if (!length || *length < 8 || *length > 19) {
                return Refuse(inside, "needs a length of 8 to 19 digits: {{card:4000:16}}");
            }
            p.length = static_cast<int>(*length);
        }
        // The length is settled by now, given or default. The prefix must leave at least one digit
        // free, since the last one has to make the number Luhn-valid; 4000 in 16 leaves twelve.
        if (!hasArg || !Digits(prefix) || static_cast<int>(prefix.size()) >= p.length) {
            return Refuse(inside,
                          "needs a prefix of digits shorter than the length: {{card:4000:16}}");
        }
        p.prefix = std::string(prefix);
        return p;
    }
    // These kinds differ only in where their value comes from, so they share one check and one
    // message.
    const std::pair<const char*, Kind> named[] = {{"csv", Kind::Csv},
                                                  {"env", Kind::Env},
                                                  {"var", Kind::Var},
                                                  {"field", Kind::Field},
                                                  {"request", Kind::Request}};
    for (const auto& [word, kind] : named) {
        if (head == word) {
            if (!Name(arg)) {
                return Refuse(inside, std::string("needs a name: {{") + word + ":NAME}}");
            }
            p.kind = kind;
            p.name = std::string(arg);
            return p;
        }
    }
    return Refuse(
        inside,
        "is not a placeholder: seq, now, uuid, int, amount, pick, card, csv, env, var, field "
        "or request "
        "(write {{{{ for a literal {{)");
}

// Plain text that nothing ties to the parser: a new or changed placeholder has to be entered here
// and in the list of the last refusal above by hand.
const char* const kPlaceholderHelp = R"(
Placeholders, in --user, --alarm-type, --module, --field, a --request-template file and a
scenario's steps, computed for each request (each occurrence on its own):
  {{seq}} {{seq:8}}          the run's sequence number, from --seq-start (zero-padded to 8)
  {{now}} {{now:FORMAT}}     the intended start, UTC: ISO 8601 with ms, or strftime's FORMAT
                             (%f: milliseconds)
  {{uuid}}                   a random version-4 UUID
  {{int:A-B}}                a whole number from A to B
  {{amount:A-B}}             a decimal with two places from A to B
  {{pick:a|b|c}}             one of the words
  {{card:PREFIX:LENGTH}}     a Luhn-valid card number of LENGTH digits (16 if left out)
  {{csv:COLUMN}}             the column of the request's row of --data FILE
  {{env:NAME}}               an environment variable, read once at start
  {{var:NAME}}               a scenario variable (vars, set, capture)
  {{{{                       a literal {{
--seed N makes the random ones reproducible. Values are escaped for XML where they land.
)";

}  // namespace zdv::tmpl
