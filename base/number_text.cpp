/*
 * Converts doubles to text and back.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zdv {

std::string Decimal(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// May choose an exponent, as in "1e+30", which ParseDecimal does not take.
std::string Shortest(double value) {
    char text[64];
    // to_chars writes no closing zero, so the length comes from its end pointer.
    const char* const end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, static_cast<std::size_t>(end - text)};
}

std::optional<double> ParseDecimal(std::string_view text) {
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // from_chars reads "nan" and "inf" in any format: neither is a decimal anyone meant.
    if (ec != std::errc() || stop != end || text.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace zdv
