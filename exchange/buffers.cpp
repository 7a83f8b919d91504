/*
 * Builds the outgoing block from OnTheWire's bytes, replacing the previous contents.
 */
#include "exchange/buffers.h"

#include <algorithm>

namespace zdv {

void SendBuffer::Rebuild(std::string_view text8) {
    const std::string wire = OnTheWire(text8);
    m_block.assign(wire.begin(), wire.end());
}

}  // namespace zdv
