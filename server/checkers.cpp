/*
 * Runs threads that take connections from one locked queue and pass each to the respond callback
 * with the thread's own memo. Stopping takes precedence over queued work.
 */
#include "server/checkers.h"

#include <latch>

namespace zdv::server {

Checkers::Checkers(NewMemo newMemo, Respond respond)
    : m_newMemo(std::move(newMemo)), m_respond(std::move(respond)) {}

Checkers::~Checkers() {
    Stop();
}

void Checkers::Start(int count) {
    std::latch running(count);
    for (int i = 0; i < count; ++i) {
        m_threads.emplace_back([this, &running] {
            running.count_down();
            Run();
        });
    }
    running.wait();
}

void Checkers::Push(std::unique_ptr<Connection> conn) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_queue.push_back(std::move(conn));
    }
    m_cv.notify_one();
}

void Checkers::Stop() {
    {
        // Set under the lock, so a thread between testing the condition and falling asleep cannot
        // miss the wake-up.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_threads) {
        t.join();
    }
    // With the list emptied, the destructor's Stop after an explicit one has nothing to join.
    m_threads.clear();
    m_queue.clear();
}

void Checkers::Run() {
    CheckMemo memo = m_newMemo();
    for (;;) {
        std::unique_ptr<Connection> conn;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            conn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Called with the lock released, so other threads can take work meanwhile.
        m_respond(std::move(conn), memo);
    }
}

}  // namespace zdv::server
