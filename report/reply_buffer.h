#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "compose/protocol.h"

namespace zdv {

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
