#include "server/reply_xml.h"

#include "compose/request_xml.h"
#include "compose/xml_root.h"
#include "compose/xml_text.h"

namespace zdv::server {
namespace {

std::string SerializeReply(int code, const std::string& descriptionUtf8, const Text8Codec& codec) {
    pugi::xml_document doc;
    pugi::xml_node rs =
        doc.append_child(element::kResponse).append_child(element::kResponseStandard);
    rs.append_child(element::kCode).text().set(std::to_string(code).c_str());
    rs.append_child(element::kDescription).text().set(descriptionUtf8.c_str());
    return codec.FromDom(SerializeDocument(doc));
}

}  // namespace

std::string BuildReply(int code, std::string_view description, const Text8Codec& codec,
                       std::size_t most) {
    // A character XML forbids (a scripted control character, a zero byte) would make the reply
    // no XML at all: it goes as U+FFFD.
    std::string dom = XmlCharacters(codec.ToDom(description));
    for (;;) {
        std::string reply = SerializeReply(code, dom, codec);
        if (reply.size() <= most || dom.empty()) {
            return reply;
        }
        // Escaping and the encoding change the length: cut by the excess and measure again.
        const std::size_t excess = reply.size() - most;
        dom.resize(Utf8Prefix(dom, dom.size() > excess ? dom.size() - excess : 0).size());
    }
}

}  // namespace zdv::server
