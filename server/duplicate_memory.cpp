#include "server/duplicate_memory.h"

namespace zdv::server {

DuplicateMemory::DuplicateMemory(Clock::duration window, std::size_t most)
    : m_window(window), m_most(most) {}

// Entries past their window can never make a duplicate again.
void DuplicateMemory::Expire(Clock::time_point now) {
    while (!m_order.empty() && now - m_order.front().at > m_window) {
        m_byValue.erase(m_order.front().value);
        m_order.pop_front();
    }
}

bool DuplicateMemory::Seen(std::string_view value, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    Expire(now);
    if (const auto found = m_byValue.find(value); found != m_byValue.end()) {
        found->second->at = now;
        m_order.splice(m_order.end(), m_order, found->second);
        return true;
    }
    if (m_order.size() >= m_most) {
        m_byValue.erase(m_order.front().value);
        m_order.pop_front();
        ++m_forgotten;
    }
    m_order.push_back({std::string(value), now});
    // The key views the list's own string, which a splice never moves.
    m_byValue.emplace(m_order.back().value, std::prev(m_order.end()));
    return false;
}

std::uint64_t DuplicateMemory::Forgotten() const {
    const std::lock_guard lock(m_mutex);
    return m_forgotten;
}

}  // namespace zdv::server
