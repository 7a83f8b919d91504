/*
 * Answers what rules and reply templates ask about one request, doing each costly step on first
 * use and keeping its result. A number is read from an element's text, the text from the parsed
 * document, and the document from the request's bytes, so one question may set off all three. The
 * caches are mutable and filled by const methods without a lock, so two threads must not use one
 * view at once.
 */
#include "server/request_view.h"

#include "template/placeholder.h"

namespace zdv::server {

RequestView::RequestView(std::string_view request8, const std::optional<Notification>& notification,
                         std::span<const ElementPath> paths, const Text8Codec& codec)
    : m_request(request8),
      m_notification(notification),
      m_paths(paths),
      m_codec(codec),
      m_texts(paths.size()),
      m_looked(paths.size(), false),
      m_numbers(paths.size()) {}

// Parsed only when a rule needs it. The check has already held the text to a conforming parser;
// pugixml is given no DTD processing, so no entity is expanded beyond the five and references.
pugi::xml_node RequestView::Root() const {
    // Marked before the attempt, so a request that does not parse is not parsed again for the next
    // path.
    if (!m_parsed) {
        m_parsed = true;
        const std::string utf8 = m_codec.ToDom(m_request);
        if (!m_doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default,
                               pugi::encoding_utf8)) {
            // A failed load can leave part of a tree behind; after the reset the root is a null
            // node.
            m_doc.reset();
        }
    }
    return m_doc.document_element();
}

const std::string* RequestView::PathText(std::size_t id) const {
    if (!m_looked[id]) {
        m_looked[id] = true;
        if (const pugi::xml_node found = m_paths[id].Find(Root())) {
            m_texts[id] = ElementText(found);
        }
    }
    return m_texts[id] ? &*m_texts[id] : nullptr;
}

std::optional<double> RequestView::PathNumber(std::size_t id) const {
    // The outer optional says whether the text was read, the inner one whether it was a decimal,
    // so a failed reading is kept too.
    if (!m_numbers[id]) {
        const std::string* text = PathText(id);
        m_numbers[id] = text != nullptr ? ReadDecimal(*text) : std::nullopt;
    }
    return *m_numbers[id];
}

const std::string* RequestView::Field(std::string_view name) const {
    if (!m_notification) {
        return nullptr;
    }
    for (const auto& [n, v] : m_notification->fields) {
        if (n == name) {
            return &v;
        }
    }
    return nullptr;
}

void RequestView::Append(const tmpl::Placeholder& p, std::string& out) const {
    if (p.kind == tmpl::Kind::Field) {
        if (const std::string* value = Field(p.name)) {
            out += *value;
        }
        return;
    }
    // Texts are cached in UTF-8 while `out` is 8-bit, hence the conversion; field values above are
    // 8-bit already.
    if (const std::string* text = PathText(p.column)) {
        out += m_codec.FromDom(*text);
    }
}

}  // namespace zdv::server
