#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/clock.h"

namespace zdv::server {

// The key values one duplicate rule has seen, each with when it was last seen: bounded, the one
// seen longest ago forgotten first. Safe from any thread.
class DuplicateMemory {
  public:
    DuplicateMemory(Clock::duration window, std::size_t most);

    // Whether `value` was seen within the window before `now`; remembered as seen at `now`.
    bool Seen(std::string_view value, Clock::time_point now);
    // Values forgotten to keep within the bound while still inside their window.
    std::uint64_t Forgotten() const;

  private:
    struct Entry {
        std::string value;
        Clock::time_point at;
    };
    void Expire(Clock::time_point now);

    const Clock::duration m_window;
    const std::size_t m_most;
    mutable std::mutex m_mutex;
    std::list<Entry> m_order;  // the one seen longest ago first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_byValue;
    std::uint64_t m_forgotten = 0;
};

}  // namespace zdv::server
