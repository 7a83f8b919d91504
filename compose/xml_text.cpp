/*
 * Makes text fit for XML in two independent steps: XmlCharacters replaces what a document may not
 * hold, and AppendXmlEscaped writes markup characters as references. The first walks its input
 * character by character, CharacterLength validating each and Allowed judging it. Escaping does
 * not validate: malformed bytes pass through it unchanged.
 */
#include "compose/xml_text.h"

namespace zdv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at the start of `s`, 0 when there is none.
std::size_t CharacterLength(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads a byte unchecked, so `s` must not be empty; the loop in XmlCharacters ensures that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Bounds of the second byte; narrowing them by lead shuts out overlong forms and values above
    // U+10FFFF: E0 80 80 fails as 80 is below A0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so a truncated character is not read past its end.
    if (s.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool Allowed(std::string_view character) {
    const auto c = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) {
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    }
    return character != "\xEF\xBF\xBE" && character != "\xEF\xBF\xBF";
}

}  // namespace

std::string XmlCharacters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = CharacterLength(utf8);
        if (length == 0) {
            out += kReplacement;
            // Skips one byte only, so the next is tried as a lead: E2 82 41 becomes two U+FFFD,
            // then A.
            utf8.remove_prefix(1);
            continue;
        }
        const std::string_view character = utf8.substr(0, length);
        out += Allowed(character) ? character : kReplacement;
        utf8.remove_prefix(length);
    }
    return out;
}

void AppendXmlEscaped(std::string_view text, XmlEscapes which, std::string& out) {
    const char* const special = which == XmlEscapes::Markup ? "&<>" : "&<>\"'";
    if (text.find_first_of(special) == std::string_view::npos) {
        out += text;  // the usual case: digits, dates, identifiers
        return;
    }
    // Going by bytes is enough: in UTF-8 no byte of a multibyte character equals an ASCII one.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // Also reached under Markup, when another special character is present.
                out += which == XmlEscapes::Markup ? "\"" : "&quot;";
                break;
            case '\'':
                out += which == XmlEscapes::Markup ? "'" : "&apos;";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace zdv
