// Arbitrary bytes as a reply script and as the request a script answers. Reading a script never
// crashes; a script whose rules test elements and whose replies echo the request gives, for any
// request, a reply within what a client reads that a conforming parser takes as a document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compose/protocol.h"
#include "compose/xml_check.h"
#include "server/reply_script.h"
#include "server/reply_xml.h"
#include "server/request_check.h"

namespace {

const zdv::Text8Codec& Codec() {
    static const zdv::Text8Codec codec("UTF-8");
    return codec;
}

const zdv::server::ReplyScript& Echoing() {
    static const zdv::server::ReplyScript script = *zdv::server::ReplyScript::Parse(
        R"({"rules": [
          {"match": {"elements": {"DataCustom/DParam[ParamName=Amount]/ParamVal": {"gt": 10}}},
           "reply": {"code": 51, "description": "{{request:DataCustom/DParam[ParamName=Amount]/ParamVal}} {{field:Card}}",
                     "elements": {"ResponseStandard/Echo": "{{request:NAuth/UserName}}{{field:Card}}"}}},
          {"match": {"duplicate": {"key": "Txn", "within_s": 60}}, "reply": {"code": 12, "description": "{{field:Txn}}"}},
          {"reply": {"code": 0, "description": "{{field:Card}}{{field:Amount}}{{request:NType}}",
                     "elements": {"A/B": "{{uuid}}", "A/C": "{{field:Card}}"}}}
        ]})",
        Codec(), {.seed = 1, .maxRemembered = 64});
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)zdv::server::ReplyScript::Parse(text, Codec());
    const auto checked =
        zdv::server::CheckRequest(text, std::nullopt, Codec(), zdv::server::Strictness::Lenient);
    const auto action = Echoing().Decide(size, text, checked.notification);
    if (!action || !action->reply) {
        std::abort();  // the last rule takes every request
    }
    const std::string reply = zdv::server::BuildReply(action->reply->first, action->reply->second,
                                                      action->elements, Codec());
    if (reply.size() > zdv::REPLY_BUFFER_SIZE || !zdv::CheckWellFormed(reply).has_value()) {
        std::abort();
    }
    return 0;
}
