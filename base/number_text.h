#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zdv {

// A number with `digits` places after a point, whatever the locale: the one way the programs
// write a decimal for people and files (summaries, reports, JUnit times).
std::string Decimal(double value, int digits = 3);
// The shortest text that reads back as `value` ("200", "0.5"), as a person wrote it.
std::string Shortest(double value);
// The whole of `text` as a decimal written with a point ("12.5", "-3"), whatever the locale;
// nothing when any of it is not, or when it is not finite ("nan", "inf").
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace zdv
