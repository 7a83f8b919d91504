#include "capture/stream.h"

namespace zdv::capture {

void Stream::Start(std::uint32_t firstSeq) {
    m_base = firstSeq;
    m_started = true;
}

// Sequence numbers wrap at 2^32: a segment's offset is read near the next byte expected, within
// half the space either way.
std::int64_t Stream::Offset(std::uint32_t seq) const {
    const auto nextSeq = static_cast<std::uint32_t>(m_base + m_next);
    const auto delta = static_cast<std::int32_t>(seq - nextSeq);
    return static_cast<std::int64_t>(m_next) + delta;
}

void Stream::Deliver(std::int64_t at, std::span<const std::uint8_t> bytes, std::string& out) {
    const auto end = at + static_cast<std::int64_t>(bytes.size());
    const auto next = static_cast<std::int64_t>(m_next);
    if (end <= next) {
        return;  // all of it delivered before: a retransmission
    }
    const auto skip = static_cast<std::size_t>(next - at);
    out.append(reinterpret_cast<const char*>(bytes.data()) + skip, bytes.size() - skip);
    m_next = static_cast<std::uint64_t>(end);
}

bool Stream::Add(std::uint32_t seq, std::span<const std::uint8_t> bytes, std::string& out,
                 std::size_t mostHeld) {
    if (bytes.empty()) {
        return true;
    }
    const std::int64_t at = Offset(seq);
    const auto next = static_cast<std::int64_t>(m_next);
    if (at + static_cast<std::int64_t>(bytes.size()) <= next) {
        return true;
    }
    if (at > next) {
        // Past a hole: kept (the longer, when the same offset comes twice) until it is filled.
        std::string& held = m_ahead[static_cast<std::uint64_t>(at)];
        if (held.size() < bytes.size()) {
            m_held += bytes.size() - held.size();
            held.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        return m_held <= mostHeld;
    }
    Deliver(at, bytes, out);
    while (!m_ahead.empty() && m_ahead.begin()->first <= m_next) {
        auto first = m_ahead.begin();
        const std::string& piece = first->second;
        Deliver(static_cast<std::int64_t>(first->first),
                {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, out);
        m_held -= piece.size();
        m_ahead.erase(first);
    }
    return true;
}

void Stream::EndAt(std::uint32_t seq) {
    const std::int64_t at = Offset(seq);
    if (at < 0) {
        return;
    }
    m_ended = true;
    m_end = static_cast<std::uint64_t>(at);
}

}  // namespace zdv::capture
