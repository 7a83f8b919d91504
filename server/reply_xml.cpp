#include "server/reply_xml.h"

#include <algorithm>

#include "compose/request_xml.h"
#include "compose/xml_root.h"
#include "compose/xml_text.h"

namespace zdv::server {
namespace {

// The reply's texts in the DOM's UTF-8: the description first, then each element's.
std::string SerializeReply(int code, std::span<const std::string> texts,
                           std::span<const ReplyElement> elements, const Text8Codec& codec) {
    if (elements.empty()) {
        // The usual shape, written as the DOM writes it, without building one for each reply.
        std::string dom = "<NResponse><ResponseStandard><RCode>" + std::to_string(code) +
                          "</RCode><RDescription>";
        AppendXmlEscaped(texts[0], XmlEscapes::Markup, dom);
        dom += "</RDescription></ResponseStandard></NResponse>";
        return codec.FromDom(dom);
    }
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child(element::kResponse);
    pugi::xml_node rs = root.append_child(element::kResponseStandard);
    rs.append_child(element::kCode).text().set(std::to_string(code).c_str());
    rs.append_child(element::kDescription).text().set(texts[0].c_str());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        pugi::xml_node at = root;
        for (const std::string& name : elements[i].path) {
            pugi::xml_node child = at.child(name.c_str());
            at = child ? child : at.append_child(name.c_str());
        }
        at.text().set(texts[i + 1].c_str());
    }
    return codec.FromDom(SerializeDocument(doc));
}

// What a text takes in the reply, as the serialiser escapes it.
std::size_t Written(char c) {
    return c == '&' ? 5 : c == '<' || c == '>' ? 4 : 1;
}
std::size_t Written(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += Written(c);
    }
    return n;
}

// The length `text` keeps when it gives up at least `bytes` of the reply, on a character boundary.
std::size_t Kept(const std::string& text, std::size_t bytes) {
    std::size_t keep = text.size();
    for (std::size_t given = 0; keep > 0 && given < bytes; --keep) {
        given += Written(text[keep - 1]);
    }
    return Utf8Prefix(text, keep).size();
}

}  // namespace

std::string BuildReply(int code, std::string_view description, const Text8Codec& codec,
                       std::size_t most) {
    return BuildReply(code, description, {}, codec, most);
}

std::string BuildReply(int code, std::string_view description,
                       std::span<const ReplyElement> elements, const Text8Codec& codec,
                       std::size_t most) {
    // A character XML forbids (a scripted control character, a zero byte, one echoed from a
    // request) would make the reply no XML at all: it goes as U+FFFD.
    std::vector<std::string> texts;
    texts.reserve(elements.size() + 1);
    texts.push_back(XmlCharacters(codec.ToDom(description)));
    for (const ReplyElement& e : elements) {
        texts.push_back(XmlCharacters(codec.ToDom(e.value)));
    }
    for (;;) {
        std::string reply = SerializeReply(code, texts, elements, codec);
        const auto longest = std::max_element(
            texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return Written(a) < Written(b); });
        if (reply.size() <= most || longest->empty()) {
            return reply;
        }
        // The longest text gives way first, down to the next longest, so that every text keeps
        // what it can; the encoding may change the length, so measure again.
        std::size_t next = 0, filled = 0;
        for (const std::string& t : texts) {
            filled += t.empty() ? 0 : 1;
            next = &t != &*longest ? std::max(next, Written(t)) : next;
        }
        const std::size_t excess = reply.size() - most;
        const std::size_t own = Written(*longest);
        const std::size_t cut =
            std::min(excess, std::max(own > next ? own - next : 0, (excess + filled - 1) / filled));
        longest->resize(Kept(*longest, std::max<std::size_t>(cut, 1)));
    }
}

}  // namespace zdv::server
