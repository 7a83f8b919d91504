#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"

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

// Where an event's own bytes lie in the text read: a whole tag, or the raw bytes of a piece of
// text (a reference's, when the text came from one).
struct XmlSpan {
    std::size_t begin = 0;
    std::size_t size = 0;
};

// What a streaming read of a document reports, in document order. Names and text are UTF-8.
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void StartElement(std::string_view name, XmlSpan raw) = 0;
    virtual void EndElement(XmlSpan raw) = 0;
    // Character data (text, CDATA, references resolved), possibly in several pieces.
    virtual void Text(std::string_view text, XmlSpan raw) = 0;
};

// Reads UTF-8 text as CheckWellFormed does, reporting elements and text to `handler` as they come.
Expected<Done, XmlError> ParseXml(std::string_view utf8, XmlHandler* handler);

// Checks that UTF-8 text is one well-formed XML 1.0 document, whatever its declaration says of
// its encoding, with a conforming parser. Refuses a document type declaration (so no entity is
// ever declared, expanded or loaded) and nesting deeper than MAX_XML_DEPTH; why not, when it is
// not well-formed.
Expected<Done, XmlError> CheckWellFormed(std::string_view utf8);

}  // namespace zdv
