/*
 * Parses a reply only when its bytes differ from the previous one, remembering an unreadable
 * reply's empty result too.
 */
#include "exchange/reply_memo.h"

namespace zdv {

std::optional<ReplyReport> ReplyMemo::Read(std::string_view reply, const Text8Codec& codec) {
    if (m_valid && reply == m_reply) {
        return m_report;
    }
    m_report = ReadReply(reply, codec);
    m_reply.assign(reply);
    m_valid = true;
    return m_report;
}

}  // namespace zdv
