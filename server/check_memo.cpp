#include "server/check_memo.h"

#include <utility>

namespace zdv::server {

CheckMemo::CheckMemo(std::optional<Credentials> required, const Text8Codec& codec,
                     Strictness strictness)
    : m_required(std::move(required)), m_codec(codec), m_strictness(strictness) {}

CheckResult CheckMemo::Check(std::string_view request) {
    // Compared in constant time: how long this takes must not tell how much of another client's
    // request (its password included) a guess has matched.
    if (m_result && SameBytes(request, m_request)) {
        return *m_result;
    }
    CheckResult result = CheckRequest(request, m_required, m_codec, m_strictness);
    if (request.size() > kMostKeptBytes) {
        m_result.reset();
        return result;
    }
    m_request.assign(request);
    m_result = result;
    return result;
}

}  // namespace zdv::server
