#include "compose/xml_root.h"

namespace zdv {
namespace {

// Parsed as a fragment so that text outside the root shows up; a DOM load accepts exactly one
// element and no text beside it.
bool IsSingleDocument(const pugi::xml_document& doc) {
    int elements = 0;
    for (const pugi::xml_node child : doc.children()) {
        switch (child.type()) {
            case pugi::node_element:
                ++elements;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                return false;
            default:
                break;
        }
    }
    return elements == 1;
}

}  // namespace

Expected<XmlRoot, XmlError> LoadXml(std::string_view text8, const Text8Codec& codec) {
    std::string scratch;
    const std::string_view utf8 = codec.ToDomView(TextBeforeZero(text8), scratch);
    // pugixml builds the tree but checks little; a conforming parser decides first.
    if (auto checked = CheckWellFormed(utf8); !checked) {
        return Unexpected{std::move(checked.error())};
    }
    auto doc = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result result = doc->load_buffer(
        utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!result || !IsSingleDocument(*doc)) {
        return Unexpected{XmlError{result ? "not a single document" : result.description()}};
    }
    return XmlRoot(std::move(doc));
}

std::optional<XmlRoot> LoadXmlRoot(std::string_view text8, const Text8Codec& codec) {
    auto loaded = LoadXml(text8, codec);
    if (!loaded) {
        return std::nullopt;
    }
    return std::move(*loaded);
}

pugi::xml_node SelectSingleNode(pugi::xml_node parent, const char* name) {
    return parent.child(name);
}

std::string NodeText(pugi::xml_node node) {
    const auto isText = [](pugi::xml_node n) {
        return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
    };
    if (isText(node)) {
        return node.value();
    }
    // Document order without a stack: down to the first child, else on to the next sibling of
    // the nearest node that has one, never climbing above `node`.
    std::string text;
    pugi::xml_node at = node.first_child();
    while (at) {
        if (isText(at)) {
            text += at.value();
        }
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at && at != node && !at.next_sibling()) {
            at = at.parent();
        }
        if (!at || at == node) {
            break;
        }
        at = at.next_sibling();
    }
    return text;
}

std::string SerializeDocument(const pugi::xml_document& doc) {
    struct StringWriter : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } writer;
    writer.out.reserve(2048);
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.out);
}

}  // namespace zdv
