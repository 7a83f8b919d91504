#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "template/draw.h"
#include "template/placeholder.h"

namespace zdv::tmpl {

// Appends the placeholder's value for this request; false when it names a variable that is not
// set.
bool AppendValue(const Placeholder& p, const RequestDraw& draw, std::string& out);

// The generated values, each on its own for the tests.
void AppendUuid(Random& random, std::string& out);
void AppendCard(std::string_view prefix, int length, Random& random, std::string& out);
bool LuhnValid(std::string_view digits);
// `unixMs` in UTC: ISO 8601 with milliseconds when `format` is empty, else strftime's
// conversions with %f for the milliseconds.
void AppendTime(std::int64_t unixMs, const std::string& format, std::string& out);

}  // namespace zdv::tmpl
