#pragma once

#include <string>
#include <string_view>

namespace zdv::cli {

// Text from outside on one line of output: CR, LF and every other control character written as
// an escape (\r, \n, \t, \xHH), and a backslash as \\, so that no peer can start a line of its
// own or forge one.
std::string OneLine(std::string_view text);

// A TAP test line's description: OneLine, and '#' escaped as \# so that a name cannot turn its
// line into a TODO or SKIP directive.
std::string TapDescription(std::string_view text);

}  // namespace zdv::cli
