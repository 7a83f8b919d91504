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

std::optional<XmlRoot> LoadXmlRoot(std::string_view text8, const Text8Codec& codec) {
    const std::size_t end = text8.find('\0');
    const std::string utf8 = codec.ToDom(text8.substr(0, end));
    auto doc = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result result = doc->load_buffer(
        utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_fragment,
        pugi::encoding_utf8);
    if (!result || !IsSingleDocument(*doc)) {
        return std::nullopt;
    }
    return XmlRoot(std::move(doc));
}

pugi::xml_node SelectSingleNode(pugi::xml_node parent, const char* name) {
    return parent.child(name);
}

std::string NodeText(pugi::xml_node node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        return node.value();
    }
    std::string text;
    for (const pugi::xml_node child : node.children()) {
        text += NodeText(child);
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
