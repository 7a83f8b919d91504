#pragma once

#include <string>

namespace zdv {

// A number with `digits` places after a point, whatever the locale: the one way the programs
// write a decimal for people and files (summaries, reports, JUnit times).
std::string Decimal(double value, int digits = 3);
// The shortest text that reads back as `value` ("200", "0.5"), as a person wrote it.
std::string Shortest(double value);

}  // namespace zdv
