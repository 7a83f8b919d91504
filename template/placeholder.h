#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace zdv::tmpl {

// What a placeholder stands for, computed anew for each request.
enum class Kind {
    Seq,      // the run-wide sequence number of the request
    Now,      // the request's intended start, UTC
    Uuid,     // a random version-4 UUID
    Int,      // a whole number in [low, high]
    Amount,   // a decimal with two places, [low, high] in hundredths
    Pick,     // one of `words`
    Card,     // a card number that starts with `prefix`, `length` digits, Luhn-valid
    Csv,      // a column of the request's row of the data file
    Env,      // an environment variable, read once at start
    Var,      // a scenario variable of the virtual user
    Field,    // a reply's echo: the value of the request's custom field `name`
    Request,  // a reply's echo: the text of the request's element at the path `name`
};

struct Placeholder {
    Kind kind = Kind::Seq;
    std::string written;  // as the text has it, "{{int:1-9}}", for messages
    int width = 0;        // Seq: zero-padded to this many digits
    std::string format;   // Now: strftime's conversions and %f; empty for ISO 8601 with ms
    std::uint64_t low = 0, high = 0;  // Int, Amount
    std::vector<std::string> words;   // Pick
    std::string prefix;               // Card
    int length = 16;                  // Card
    std::string name;        // Csv: the column; Env, Var, Field: the name; Request: the path
    std::size_t column = 0;  // Csv: bound to the data file's column
    std::string value;       // Env: bound at start
};

// The placeholder written between "{{" and "}}", or why it is not one (the words say what is).
Expected<Placeholder, std::string> ParsePlaceholder(std::string_view inside);

// The placeholders, as --help lists them.
extern const char* const kPlaceholderHelp;

}  // namespace zdv::tmpl
