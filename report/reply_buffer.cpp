/*
 * Keeps a length beside a fixed array, so clearing only zeroes the length and text longer than the
 * array is cut to its capacity.
 */
#include "report/reply_buffer.h"

#include <algorithm>

namespace zdv {

void ReplyBuffer::Clear() {
    const std::lock_guard lock(m_mutex);
    m_size = 0;
}

void ReplyBuffer::Assign(std::string_view bytes) {
    const std::lock_guard lock(m_mutex);
    m_size = std::min(bytes.size(), m_data.size());
    std::copy_n(bytes.begin(), m_size, m_data.begin());
}

std::string ReplyBuffer::Text() const {
    const std::lock_guard lock(m_mutex);
    return {m_data.data(), m_size};
}

}  // namespace zdv
