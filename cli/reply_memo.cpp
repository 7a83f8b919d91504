/*
 * Parses a reply afresh unless its bytes equal the last ones read.
 */
#include "cli/reply_memo.h"

namespace zdv::cli {

std::optional<ReplyReport> ReplyMemo::Read(std::string_view reply) {
    // m_valid tells an empty reply already read from none read yet.
    if (m_valid && reply == m_reply) {
        return m_report;
    }
    m_report = ReadReply(reply, Codec());
    m_reply.assign(reply);
    m_valid = true;
    return m_report;
}

}  // namespace zdv::cli
