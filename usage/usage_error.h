#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zdv::usage {

// A command line that did not parse, said in one line: an unknown option is named as unknown
// (with the nearest known option when one is close), a bad value by what its option takes.
std::string Describe(const CLI::App& app, const CLI::ParseError& error, int argc,
                     const char* const* argv);

// A check for options that name something (a file, a variable, a server): an empty argument is
// a mistake, such as an unset variable in a CI job, never "not given".
CLI::Validator NonEmpty();

// What an option takes, in words, from its type and check ("1 to 65535", "one of a, b").
std::string Takes(const CLI::Option& option);

// The known option nearest to `name`, when it is close enough to be a slip of the fingers.
std::string Nearest(const CLI::App& app, const std::string& name);

// "PROGRAM (zdvATMPOSAlarmTest) VERSION", as GNU programs answer --version.
std::string VersionLine(const char* program);

}  // namespace zdv::usage
