#include "server/check_memo.h"

#include <utility>

#include "compose/text8.h"
#include "server/byte_compare.h"
#include "server/leaf_edit.h"

namespace zdv::server {

CheckMemo::CheckMemo(std::optional<Credentials> required, const Text8Codec& codec,
                     Strictness strictness)
    : m_required(std::move(required)), m_codec(codec), m_strictness(strictness) {}

CheckResult CheckMemo::Check(std::string_view request, const HostAddress& from) {
    const bool sameHost = from == m_from;
    // Compared in constant time: how long this takes must not tell how much of the request
    // kept (its password included) a guess has matched.
    if (sameHost && m_result && SameBytes(request, m_request)) {
        return *m_result;
    }
    std::string scratch;
    const std::string_view utf8 = m_codec.ToDomView(TextBeforeZero(request), scratch);
    CheckResult result = CheckRequestParts(Read(utf8, sameHost), m_required, m_codec, m_strictness);
    Keep(request, utf8, from, result);
    return result;
}

const RequestParts& CheckMemo::Read(std::string_view utf8, bool sameHost) {
    if (sameHost && m_parts && FollowLeafEdit(*m_parts, m_document, utf8)) {
        return *m_parts;
    }
    m_parts = ReadRequestParts(utf8);
    return *m_parts;
}

void CheckMemo::Keep(std::string_view request, std::string_view utf8, const HostAddress& from,
                     const CheckResult& result) {
    if (request.size() > kMostKeptBytes) {
        m_result.reset();
        m_parts.reset();
        return;
    }
    m_from = from;
    m_request.assign(request);
    m_result = result;
    if (m_parts->error) {
        m_parts.reset();
        return;
    }
    m_document.assign(utf8);
}

}  // namespace zdv::server
