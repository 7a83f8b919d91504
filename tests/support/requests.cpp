/*
 * Builds sample notifications and turns them into request text through the real composing code, so
 * tests share the same inputs.
 */
#include "tests/support/requests.h"

#include <stdexcept>

#include "compose/request_xml.h"

namespace zdv::test {

Notification FreshNotification() {
    return Notification{};
}

Notification WithFields(std::vector<Notification::Field> fields, Notification n) {
    // Replaces any fields `n` had; the caller's object is untouched because `n` is a copy.
    n.fields = std::move(fields);
    return n;
}

std::string Compose(const Notification& n, const char* encoding) {
    const auto composed = BuildRequestXml(n, Text8Codec(encoding));
    if (!composed) {
        throw std::runtime_error("composing was refused: " + composed.error().Message());
    }
    return *composed;
}

std::string ComposedRequest() {
    return Compose(FreshNotification());
}

Notification FullNotification() {
    Notification n;
    n.password = "correct horse battery staple";
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        // Each pair has its own letter: the first is 100 "a" with 100 "A", the second "b" with
        // "B".
        n.fields.push_back({std::string(100, static_cast<char>('a' + i)),
                            std::string(100, static_cast<char>('A' + i))});
    }
    return n;
}

}  // namespace zdv::test
