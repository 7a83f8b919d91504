#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "template/draw.h"
#include "template/placeholder.h"

namespace zdv::tmpl {

// Why a text is not a template: the words, and the byte where the placeholder starts.
struct TemplateError {
    std::string why;
    std::size_t offset = 0;
};

// How a value is written where it lands.
enum class Escape {
    None,  // the composer escapes it
    Xml,   // a raw request: XML's five characters as references, good in text and attributes
};

// A text with placeholders: literal pieces and holes, read once, rendered for each request.
class TemplateText {
  public:
    // "{{{{" is a literal "{{"; any other "{{" opens a placeholder that "}}" closes.
    static Expected<TemplateText, TemplateError> Parse(std::string_view text);

    // No placeholder: every request has the same text.
    bool Fixed() const;
    // The text with each placeholder's value appended to `out`; the first variable that is not
    // set when there is one (then `out` is incomplete).
    const Placeholder* Render(const RequestDraw& draw, Escape escape, std::string& out) const;

    bool Uses(Kind kind) const;
    // Each placeholder, to bind (a data file's column, an environment variable) or to check.
    template <typename F>
    void ForEach(F&& f) {
        for (Piece& piece : m_pieces) {
            if (piece.hole) {
                f(*piece.hole);
            }
        }
    }
    template <typename F>
    void ForEach(F&& f) const {
        for (const Piece& piece : m_pieces) {
            if (piece.hole) {
                f(*piece.hole);
            }
        }
    }

  private:
    struct Piece {
        std::string literal;
        std::optional<Placeholder> hole;
    };
    std::vector<Piece> m_pieces;
};

// The line (from 1) of `text` that holds byte `offset`.
std::size_t LineOf(std::string_view text, std::size_t offset);

}  // namespace zdv::tmpl
