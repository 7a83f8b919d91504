#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zdv {

// Far above any notification's four levels; deeper documents are refused before any tree exists.
inline constexpr std::size_t MAX_XML_DEPTH = 256;

// Why a text is not a document we read, and where (1-based line and column; 0 when the whole
// text is at fault).
struct XmlError {
    std::string message;
    unsigned long line = 0;
    unsigned long column = 0;
    // "not well-formed (invalid token) at line 1, column 5"
    std::string Text() const;
};

// Checks that UTF-8 text is one well-formed XML 1.0 document, whatever its declaration says of
// its encoding, with a conforming parser. Refuses a document type declaration (so no entity is
// ever declared, expanded or loaded) and nesting deeper than MAX_XML_DEPTH. Nothing when it is
// well-formed.
std::optional<XmlError> CheckWellFormed(std::string_view utf8);

}  // namespace zdv
