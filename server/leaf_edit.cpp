#include "server/leaf_edit.h"

#include <algorithm>
#include <string>

#include "compose/xml_check.h"
#include "server/byte_compare.h"

namespace zdv::server {
namespace {

// Takes a text element's content and keeps its text.
class ContentReader final : public XmlHandler {
  public:
    void StartElement(std::string_view, XmlSpan) override { ++m_elements; }
    void EndElement(XmlSpan) override {}
    void Text(std::string_view text, XmlSpan) override { m_text.append(text); }

    std::size_t m_elements = 0;
    std::string m_text;
};

// ASCII the parser takes as it stands: no markup or reference begins, no line end to normalise,
// no control character, no CDATA end.
bool PlainAscii(std::string_view content) {
    const bool plainBytes = std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= 0x20 && c < 0x7f && c != '<' && c != '&') || c == '\t' || c == '\n';
    });
    return plainBytes && content.find("]]>") == std::string_view::npos;
}

// Whether the parser takes `content`, inside an element, as character data that stands for
// itself. Any markup, reference or line end it normalises gives a text unlike the content.
bool TakenAsItStands(std::string_view content) {
    if (PlainAscii(content)) {
        return true;
    }
    std::string document = "<a>";
    document.append(content).append("</a>");
    ContentReader reader;
    return !ParseXml(document, &reader) && reader.m_elements == 1 && reader.m_text == content;
}

}  // namespace

bool FollowLeafEdit(RequestParts& parts, std::string_view before, std::string_view after) {
    if (parts.error) {
        return false;
    }
    const Shared shared = SharedEnds(before, after);
    const std::size_t changedEnd = before.size() - shared.suffix;
    Leaves leaves = LeavesOf(parts);
    auto* const edited = std::find_if(leaves.begin(), leaves.end(), [&](const Leaf* leaf) {
        return leaf->present && leaf->plain && leaf->begin <= shared.prefix &&
               changedEnd <= leaf->end;
    });
    if (edited == leaves.end()) {
        return false;
    }
    Leaf& leaf = **edited;
    // Everything past the edit moves by the change in length.
    const auto moved = [&](std::size_t at) { return at + after.size() - before.size(); };
    const std::string_view content = after.substr(leaf.begin, moved(leaf.end) - leaf.begin);
    if (!TakenAsItStands(content)) {
        return false;
    }
    for (Leaf* other : leaves) {
        if (other != &leaf && other->begin >= leaf.end) {
            other->begin = moved(other->begin);
            other->end = moved(other->end);
        }
    }
    leaf.text.assign(content);
    leaf.end = moved(leaf.end);
    return true;
}

}  // namespace zdv::server
