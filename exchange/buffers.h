#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compose/protocol.h"

namespace zdv {

// The request as it goes on the wire: the 8-bit text and one terminating zero byte.
class SendBuffer {
  public:
    // Replaces the block with `text8` and its zero byte.
    void Rebuild(std::string_view text8);
    const char* Data() const { return m_block.data(); }
    // Bytes including the terminating zero; 0 before the first rebuild.
    std::size_t Count() const { return m_block.size(); }

  private:
    std::vector<char> m_block;
};

// The latest reply or receive failure text. The repeat worker writes it while the
// user-interface thread's timer reads it, so every access takes the lock.
class ReplyBuffer {
  public:
    void Clear();
    // Keeps exactly these bytes (at most REPLY_BUFFER_SIZE), nothing of an earlier reply.
    void Assign(std::string_view bytes);
    std::string Text() const;

  private:
    mutable std::mutex m_mutex;
    std::array<char, REPLY_BUFFER_SIZE> m_data{};
    std::size_t m_size = 0;
};

}  // namespace zdv
