#pragma once

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "compose/text8.h"
#include "compose/xml_check.h"

namespace zdv {

// The root element of a parsed document; holding it keeps the document alive.
class XmlRoot {
  public:
    explicit XmlRoot(std::shared_ptr<pugi::xml_document> doc)
        : m_doc(std::move(doc)), m_element(m_doc->document_element()) {}

    pugi::xml_node Element() const { return m_element; }
    // The document that owns the root: the factory for new nodes.
    pugi::xml_document& OwnerDocument() const { return *m_doc; }

  private:
    std::shared_ptr<pugi::xml_document> m_doc;
    pugi::xml_node m_element;
};

// Parses 8-bit XML text (up to its first zero byte) into a new document. Nothing for text that is
// not one well-formed document with a single root element (see CheckWellFormed).
std::optional<XmlRoot> LoadXmlRoot(std::string_view text8, const Text8Codec& codec);

// The same, telling why when there is no root.
Expected<XmlRoot, XmlError> LoadXml(std::string_view text8, const Text8Codec& codec);

// The first child element of `parent` with that name, or an empty node.
pugi::xml_node SelectSingleNode(pugi::xml_node parent, const char* name);

// The concatenated text content of a node and all its descendants, in the DOM's UTF-8. Walks the
// tree without recursion.
std::string NodeText(pugi::xml_node node);

// The whole document serialised on one line, without declaration, in the DOM's UTF-8.
std::string SerializeDocument(const pugi::xml_document& doc);

}  // namespace zdv
