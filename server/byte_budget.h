#pragma once

#include <atomic>
#include <cstddef>

namespace zdv::server {

// One budget for all request bytes the server holds at once, shared by every connection.
class ByteBudget {
  public:
    explicit ByteBudget(std::size_t limit) : m_limit(limit) {}

    // Takes `bytes` if they fit; false (and nothing taken) when they do not.
    bool TryTake(std::size_t bytes) {
        std::size_t held = m_held.load(std::memory_order_relaxed);
        do {
            if (bytes > m_limit - held) {
                return false;
            }
        } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        return true;
    }
    void Give(std::size_t bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t Held() const { return m_held.load(std::memory_order_relaxed); }

  private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_held{0};
};

}  // namespace zdv::server
