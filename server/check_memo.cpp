/*
 * Finds a request's result in the cheapest way that applies: the stored result for identical bytes
 * from the same host, the stored parts when the text edits can be followed, or else a full parse.
 * Each host has one slot, whose document and parts must describe the same request, because edits
 * are followed from that document. The slots have no lock, so one object serves one thread.
 */
#include "server/check_memo.h"

#include <algorithm>
#include <utility>

#include "compose/text8.h"
#include "server/byte_compare.h"
#include "server/text_edits.h"

namespace zdv::server {

CheckMemo::CheckMemo(std::optional<Credentials> required, const Text8Codec& codec,
                     Strictness strictness)
    : m_required(std::move(required)), m_codec(codec), m_strictness(strictness) {
    m_kept.reserve(kMostHosts);
}

CheckResult CheckMemo::Check(std::string_view request, const HostAddress& from) {
    Kept& kept = KeptFor(from);
    // Compared in constant time: how long this takes must not tell how much of the request
    // kept (its password included) a guess has matched.
    if (kept.result && SameBytes(request, kept.request)) {
        return *kept.result;
    }
    std::string scratch;
    const std::string_view utf8 = m_codec.ToDomView(TextBeforeZero(request), scratch);
    CheckResult result = CheckRequestParts(Read(kept, utf8), m_required, m_codec, m_strictness);
    Keep(kept, request, utf8, result);
    return result;
}

CheckMemo::Kept& CheckMemo::KeptFor(const HostAddress& from) {
    ++m_uses;
    const auto known = std::find_if(m_kept.begin(), m_kept.end(),
                                    [&from](const Kept& k) { return k.from == from; });
    if (known != m_kept.end()) {
        known->used = m_uses;
        return *known;
    }
    if (m_kept.size() < kMostHosts) {
        m_kept.push_back({from, m_uses, {}, {}, {}, {}});
        return m_kept.back();
    }
    Kept& oldest = *std::min_element(m_kept.begin(), m_kept.end(),
                                     [](const Kept& a, const Kept& b) { return a.used < b.used; });
    oldest.from = from;
    oldest.used = m_uses;
    // The former host's request and document bytes stay in the slot, but they are consulted only
    // while result or parts is set, so clearing these two keeps them from the new host.
    oldest.result.reset();
    oldest.parts.reset();
    return oldest;
}

const RequestParts& CheckMemo::Read(Kept& kept, std::string_view utf8) {
    if (kept.parts && FollowTextEdits(*kept.parts, kept.document, utf8)) {
        return *kept.parts;
    }
    kept.parts = ReadRequestParts(utf8);
    return *kept.parts;
}

void CheckMemo::Keep(Kept& kept, std::string_view request, std::string_view utf8,
                     const CheckResult& result) {
    // Read has already moved parts on to this request while document still holds an earlier one,
    // so parts must go together with the result.
    if (request.size() > kMostKeptBytes) {
        kept.result.reset();
        kept.parts.reset();
        return;
    }
    kept.request.assign(request);
    kept.result = result;
    // The result of a request that failed to parse is still kept for identical bytes, but its
    // parts cannot be a base for following edits.
    if (kept.parts->error) {
        kept.parts.reset();
        return;
    }
    kept.document.assign(utf8);
}

}  // namespace zdv::server
