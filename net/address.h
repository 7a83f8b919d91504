#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "base/expected.h"

namespace zdv {

// Dotted-decimal IPv4 text, exactly four numbers of 0 to 255; no names, no shorthand ("127.1"),
// no octal or hex. The error says what was wrong, naming the text.
Expected<in_addr, std::string> ParseIpv4(std::string_view text);

// The same, for an address to connect to: the unspecified address 0.0.0.0 is no destination.
Expected<in_addr, std::string> ParseIpv4Destination(std::string_view text);

}  // namespace zdv
