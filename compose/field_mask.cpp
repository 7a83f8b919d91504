#include "compose/field_mask.h"

#include <pugixml.hpp>

#include <algorithm>

#include "compose/protocol.h"

namespace zdv {
namespace {

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// How the text to mask is written: as character data (an entity reference stays whole), or as
// the value itself.
enum class Written { AsXml, AsValue };

// Masks the digits of `text` between `begin` and `end`.
void MaskDigits(std::string& text, std::size_t begin, std::size_t end, Written written) {
    const bool xml = written == Written::AsXml;
    std::size_t digits = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (xml && text[i] == '&') {
            i = std::min(end, text.find(';', i));
            continue;
        }
        digits += Digit(text[i]) ? 1 : 0;
    }
    const std::size_t keepFirst = digits >= 11 ? 6 : 0;
    const std::size_t keepLast = std::min<std::size_t>(4, digits);
    std::size_t seen = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (xml && text[i] == '&') {
            i = std::min(end, text.find(';', i));
            continue;
        }
        if (!Digit(text[i])) {
            continue;
        }
        if (seen >= keepFirst && seen < digits - keepLast) {
            text[i] = '*';
        }
        ++seen;
    }
}

bool Named(pugi::xml_node param, const std::vector<std::string>& names) {
    const std::string name = param.child(element::kParamName).text().get();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void MaskParam(pugi::xml_node param, std::string& text) {
    for (pugi::xml_node value : param.children(element::kParamValue)) {
        for (pugi::xml_node data : value.children()) {
            if (data.type() == pugi::node_pcdata) {
                const auto begin = static_cast<std::size_t>(data.offset_debug());
                MaskDigits(text, begin, std::min(text.size(), text.find('<', begin)),
                           Written::AsXml);
            }
        }
    }
}

// Calls `each` with every custom field named in `names`, without recursion: a deep document
// must not exhaust the stack. None when the text is not XML.
template <typename Each>
void ForEachNamedParam(std::string_view xml, const std::vector<std::string>& names, Each each) {
    pugi::xml_document doc;
    // As UTF-8, so that nothing is converted and every offset is the text's own.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return;
    }
    for (pugi::xml_node node = doc.first_child(); node;) {
        if (node.type() == pugi::node_element && std::string_view(node.name()) == element::kParam &&
            Named(node, names)) {
            each(node);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        node = node ? node.next_sibling() : node;
    }
}

}  // namespace

std::string MaskedValue(std::string_view value) {
    std::string text(value);
    MaskDigits(text, 0, text.size(), Written::AsValue);
    return text;
}

std::string MaskFields(std::string_view xml, const std::vector<std::string>& names) {
    std::string text(xml);
    if (names.empty()) {
        return text;
    }
    ForEachNamedParam(xml, names, [&text](pugi::xml_node param) { MaskParam(param, text); });
    return text;
}

std::vector<std::string> MaskedFieldValues(std::string_view xml,
                                           const std::vector<std::string>& names) {
    std::vector<std::string> values;
    ForEachNamedParam(xml, names, [&values](pugi::xml_node param) {
        for (pugi::xml_node value : param.children(element::kParamValue)) {
            values.emplace_back(value.text().get());
        }
    });
    return values;
}

}  // namespace zdv
