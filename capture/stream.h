#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace zdv::capture {

// One direction of a TCP connection put back in order: segments arrive in any order, again, or
// overlapping, and the bytes come out once each, in sequence. Bytes ahead of a hole wait, up to
// a bound; what never fills its hole is reported, never guessed.
class Stream {
  public:
    // The first byte's sequence number (the SYN's plus one, or the first segment seen when the
    // handshake was not captured).
    void Start(std::uint32_t firstSeq);
    bool Started() const { return m_started; }

    // Takes a segment's bytes at `seq`; appends to `out` what now follows in order. False when
    // the bytes held ahead of a hole would pass `mostHeld`.
    bool Add(std::uint32_t seq, std::span<const std::uint8_t> bytes, std::string& out,
             std::size_t mostHeld);

    // A hole that bytes wait behind; the bytes held.
    bool Holed() const { return !m_ahead.empty(); }
    std::size_t Held() const { return m_held; }
    // Bytes delivered so far.
    std::uint64_t Delivered() const { return m_next; }
    // The offset (from the first byte) where a FIN said the stream ends, if one was seen.
    void EndAt(std::uint32_t seq);
    bool Ended() const { return m_ended && m_next >= m_end; }

  private:
    std::int64_t Offset(std::uint32_t seq) const;
    void Deliver(std::int64_t at, std::span<const std::uint8_t> bytes, std::string& out);

    std::uint32_t m_base = 0;
    bool m_started = false;
    std::uint64_t m_next = 0;                      // offset of the next byte to deliver
    std::map<std::uint64_t, std::string> m_ahead;  // offset -> bytes past a hole
    std::size_t m_held = 0;
    bool m_ended = false;
    std::uint64_t m_end = 0;
};

}  // namespace zdv::capture
