#include "base/number_text.h"

#include <cstdio>

namespace zdv {

std::string Decimal(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

}  // namespace zdv
