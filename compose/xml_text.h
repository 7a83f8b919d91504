#pragma once

#include <string>
#include <string_view>

namespace zdv {

// UTF-8 text as an XML 1.0 document may hold it: every character XML forbids (the C0 controls but
// tab, line feed and carriage return; U+FFFE and U+FFFF; U+0000 too) and every byte that is not
// UTF-8 becomes U+FFFD. The rest stays as it is, the text keeps its length in characters.
std::string XmlCharacters(std::string_view utf8);

}  // namespace zdv
