/*
 * Turns a failed CLI11 parse into one line a user can act on. Describe scans argv itself, first
 * for an unknown option and then for a repeated one, and uses the parser's error only when neither
 * is found. For a bad value it takes the option's name from the error text, the value from argv
 * and the accepted values from Takes. The scans stop at "--", after which arguments are
 * positional, and compare names with their dashes on.
 */
#include "usage/usage_error.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "version/version.h"

namespace zdv::usage {
namespace {

// Levenshtein distance, kept in a single row: row[j] is the cost of turning the first i characters
// of a into the first j of b. A swap of neighbours counts as two edits, so "--prot" is 2 away from
// "--port".
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it is saved before being
            // overwritten.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// CLI11 keeps names without their dashes, so they are put back before comparing.
bool Known(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& known : option->get_lnames()) {
            if (name == "--" + known) {
                return true;
            }
        }
        for (const std::string& known : option->get_snames()) {
            if (name == "-" + known) {
                return true;
            }
        }
    }
    return false;
}

// The first argument that looks like an option and is none of ours.
std::string FirstUnknown(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return {};
        }
        // A lone "-" and negative numbers such as -5 count as values, not options.
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            continue;
        }
        // "--port=80" is looked up as "--port"; without '=' find gives npos and substr keeps the
        // whole argument.
        std::string name = arg.substr(0, arg.find('='));
        if (!Known(app, name)) {
            return name;
        }
    }
    return {};
}

// The value given to `name` on the command line, if one was: the last, as the parser keeps it.
std::optional<std::string> GivenValue(const std::string& name, int argc,
                                      const char* const* argv) {
    std::optional<std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == name && i + 1 < argc) {
            // Later matches overwrite earlier ones: "--port 1 --port=2" gives "2".
            given = argv[i + 1];
        } else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                   arg[name.size()] == '=') {
            given = std::string(arg.substr(name.size() + 1));
        }
    }
    return given;
}

// How often `name` stands on the command line, alone or as name=value.
int Occurrences(const std::string& name, int argc, const char* const* argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        // The '=' must follow the name directly, or "--portal=1" would count as "--port". The size
        // check comes first so that the index stays inside arg.
        const bool withValue = arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                               arg[name.size()] == '=';
        count += arg == name || withValue ? 1 : 0;
    }
    return count;
}

// The first option that takes one value and was given more than once.
std::string FirstRepeated(const CLI::App& app, int argc, const char* const* argv) {
    for (const CLI::Option* option : app.get_options()) {
        // Options with another policy accept repeats, and those expecting several values may be
        // given again, so neither is reported.
        if (option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw ||
            option->get_expected_max() > 1) {
            continue;
        }
        for (const std::string& known : option->get_lnames()) {
            if (Occurrences("--" + known, argc, argv) > 1) {
                return "--" + known;
            }
        }
    }
    return {};
}

std::string Joined(const std::string& list) {
    std::string out = list;
    // The search resumes two characters on, past the inserted comma and space; from the same
    // position it would find the same comma forever. "a,b,c" becomes "a, b, c".
    for (std::size_t at = out.find(','); at != std::string::npos; at = out.find(',', at + 2)) {
        out.replace(at, 1, ", ");
    }
    return out;
}

}  // namespace

// Reads the type name CLI11 builds from the option's type and its checks, trying the most telling
// parts first: a range, then a set of choices, then the sign, then the bare type. "INT in [1 -
// 65535]" gives "1 to 65535", and "{a,b}" gives "one of a, b".
std::string Takes(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    std::smatch m;
    if (std::regex_search(type, m, std::regex(R"(in \[([-0-9.e+]+) - ([-0-9.e+]+)\])"))) {
        return m[1].str() + " to " + m[2].str();
    }
    if (std::regex_search(type, m, std::regex(R"(\{([^}]*)\})"))) {
        return "one of " + Joined(m[1].str());
    }
    // rfind with position 0 tests only the start of the string.
    const bool whole = type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0;
    if (type.find("POSITIVE") != std::string::npos) {
        return whole ? "a whole number from 1" : "a number above 0";
    }
    if (type.find("NONNEGATIVE") != std::string::npos || type.rfind("UINT", 0) == 0) {
        return "a whole number from 0";
    }
    if (whole) {
        return "a whole number";
    }
    if (type.rfind("FLOAT", 0) == 0) {
        return "a number";
    }
    return "a value";
}

std::string Nearest(const CLI::App& app, const std::string& name) {
    std::string best;
    // The comparison below is strict, so a distance of 3 gives no suggestion and, among equally
    // near names, the first one found stays.
    std::size_t bestDistance = 3;  // two slips at most
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& known : option->get_lnames()) {
            const std::size_t d = EditDistance(name, "--" + known);
            if (d < bestDistance) {
                bestDistance = d;
                best = "--" + known;
            }
        }
    }
    return best;
}

std::string Describe(const CLI::App& app, const CLI::ParseError& error, int argc,
                     const char* const* argv) {
    if (const std::string unknown = FirstUnknown(app, argc, argv); !unknown.empty()) {
        const std::string near = Nearest(app, unknown);
        return "unknown option " + unknown + (near.empty() ? "" : " (did you mean " + near + "?)");
    }
    if (const std::string repeated = FirstRepeated(app, argc, argv); !repeated.empty()) {
        return repeated + " was given more than once: give it once";
    }
    std::string what = error.what();
    std::smatch m;
    // Only these errors concern an option's value; others keep CLI11's own wording.
    const bool valueError = dynamic_cast<const CLI::ValidationError*>(&error) != nullptr ||
                            dynamic_cast<const CLI::ConversionError*>(&error) != nullptr ||
                            dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
    // The first long option name in the message is taken as the one at fault. If there is none, or
    // the app does not know it, the message is returned unchanged.
    if (!valueError || !std::regex_search(what, m, std::regex(R"(--[A-Za-z0-9-]+)"))) {
        return what;
    }
    const std::string name = m[0].str();
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) {
        return what;
    }
    const std::optional<std::string> given = GivenValue(name, argc, argv);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr || !given) {
        return name + " needs a value: " + Takes(*option);
    }
    // Both "--port=" and "--port" followed by an empty argument get here; the last line would
    // otherwise end in "not" with nothing after it.
    if (given->empty()) {
        return name + " needs a value, not an empty argument";
    }
    // With a range of 1 to 65535, "--port 70000" gives "--port takes 1 to 65535, not 70000".
    return name + " takes " + Takes(*option) + ", not " + *given;
}

// A CLI11 check returns an empty string for success and an error text for failure, so the word
// "empty" here rejects the value.
CLI::Validator NonEmpty() {
    return {[](const std::string& value) { return value.empty() ? std::string("empty") : ""; },
            "", "NONEMPTY"};
}

std::string VersionLine(const char* program) {
    return std::string(program) + " (zdvATMPOSAlarmTest) " + kVersion;
}

}  // namespace zdv::usage
