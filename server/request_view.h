#pragma once

#include <pugixml.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compose/notification.h"
#include "compose/text8.h"
#include "match/element_check.h"
#include "template/draw.h"

namespace zdv::server {

// One request as a script's rules and replies see it: the notification read of it and, only when
// a rule asks for an element, its document, each path looked up once however many rules test it.
class RequestView : public tmpl::Echo {
  public:
    RequestView(std::string_view request8, const std::optional<Notification>& notification,
                std::span<const ElementPath> paths, const Text8Codec& codec);

    const std::optional<Notification>& Read() const { return m_notification; }
    // The text (UTF-8) of the element at the script's path `id`; nothing when it is not there or
    // the request is no document.
    const std::string* PathText(std::size_t id) const;
    // That text as a decimal, read once; nothing when it is no decimal or not there.
    std::optional<double> PathNumber(std::size_t id) const;
    // The first custom field of that name (8-bit); nothing when there is none.
    const std::string* Field(std::string_view name) const;

    // {{field:NAME}} and {{request:PATH}} (PATH bound to its id in `column`), in 8-bit text;
    // nothing for what the request does not hold.
    void Append(const tmpl::Placeholder& p, std::string& out) const override;

  private:
    pugi::xml_node Root() const;

    std::string_view m_request;
    const std::optional<Notification>& m_notification;
    std::span<const ElementPath> m_paths;
    const Text8Codec& m_codec;
    mutable bool m_parsed = false;
    mutable pugi::xml_document m_doc;
    mutable std::vector<std::optional<std::string>> m_texts;  // per path: found, once looked up
    mutable std::vector<bool> m_looked;
    mutable std::vector<std::optional<std::optional<double>>> m_numbers;  // per path, once read
};

}  // namespace zdv::server
