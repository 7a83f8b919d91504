#pragma once

#include <cstddef>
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

}  // namespace zdv
