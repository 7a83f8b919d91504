/*
 * Splits a text once into pieces, each a literal followed by an optional placeholder, then writes
 * it out for each request by appending literals and values in that order. Parse makes the pieces;
 * Render, Fixed and Uses only read them, so one parsed text serves many draws.
 */
#include "template/template_text.h"

#include <algorithm>

#include "compose/xml_text.h"
#include "template/values.h"

namespace zdv::tmpl {

Expected<TemplateText, TemplateError> TemplateText::Parse(std::string_view text) {
    TemplateText t;
    std::string literal;
    for (std::size_t at = 0; at < text.size();) {
        const auto open = text.find("{{", at);
        if (open == std::string_view::npos) {
            literal.append(text.substr(at));
            break;
        }
        literal.append(text.substr(at, open - at));
        // Tested before a closing "}}" is sought, as an escape needs none. The literal keeps
        // growing: "a{{{{b" becomes one piece, "a{{b".
        if (text.substr(open, 4) == "{{{{") {
            literal += "{{";
            at = open + 4;
            continue;
        }
        const auto close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            return Unexpected{
                TemplateError{"\"{{\" is not closed with \"}}\" (write {{{{ for a "
                              "literal {{)",
                              open}};
        }
        auto hole = ParsePlaceholder(text.substr(open + 2, close - open - 2));
        if (!hole) {
            return Unexpected{TemplateError{hole.error(), open}};
        }
        t.m_pieces.push_back({std::move(literal), std::move(*hole)});
        // A moved-from string has no promised content, so it is emptied before the next literal.
        literal.clear();
        at = close + 2;
    }
    // An empty text still gets one empty piece, while nothing is added after a placeholder that
    // ends the text.
    if (!literal.empty() || t.m_pieces.empty()) {
        t.m_pieces.push_back({std::move(literal), std::nullopt});
    }
    return t;
}

bool TemplateText::Fixed() const {
    return std::none_of(m_pieces.begin(), m_pieces.end(),
                        [](const Piece& p) { return p.hole.has_value(); });
}

bool TemplateText::Uses(Kind kind) const {
    return std::any_of(m_pieces.begin(), m_pieces.end(),
                       [kind](const Piece& p) { return p.hole && p.hole->kind == kind; });
}

const Placeholder* TemplateText::Render(const RequestDraw& draw, Escape escape,
                                        std::string& out) const {
    for (const Piece& piece : m_pieces) {
        out += piece.literal;
        if (!piece.hole) {
            continue;
        }
        const std::size_t start = out.size();
        if (!AppendValue(*piece.hole, draw, out)) {
            return &*piece.hole;
        }
        // The search begins at the value, so markup in the literals before it is left alone.
        if (escape == Escape::Xml && out.find_first_of("&<>\"'", start) != std::string::npos) {
            const std::string value = out.substr(start);
            out.resize(start);
            AppendXmlEscaped(value, XmlEscapes::MarkupAndQuotes, out);
        }
    }
    return nullptr;
}

std::size_t LineOf(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace zdv::tmpl
