#pragma once

#include <string>
#include <string_view>

namespace zdv {

// UTF-8 text as an XML 1.0 document may hold it: every character XML forbids (the C0 controls but
// tab, line feed and carriage return; U+FFFE and U+FFFF; U+0000 too) and every byte that is not
// UTF-8 becomes U+FFFD. The rest stays as it is, the text keeps its length in characters.
std::string XmlCharacters(std::string_view utf8);

// Which characters become references: the three of markup, as the composer writes text; or those
// and both quotes, good in text and in attribute values alike.
enum class XmlEscapes { Markup, MarkupAndQuotes };
// Appends `text` with those characters written as references.
void AppendXmlEscaped(std::string_view text, XmlEscapes which, std::string& out);

}  // namespace zdv
