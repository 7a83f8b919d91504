#pragma once

#include <chrono>
#include <thread>

namespace zdv::test {

// Waits (bounded) until `done` holds; true if it did. Polls every few milliseconds, so a busy
// machine makes a test slower, never wrong.
template <typename Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zdv::test
