#pragma once

#include <string>

namespace zdv {

// A number with `digits` places after a point, whatever the locale: the one way the programs
// write a decimal for people and files (summaries, reports, JUnit times).
std::string Decimal(double value, int digits = 3);

}  // namespace zdv
