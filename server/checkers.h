#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/check_memo.h"
#include "server/connection.h"

namespace zdv::server {

// The threads that check the requests completed in the waiting room, so that the room's one
// thread never parses. Each keeps its own memo of the last request it checked.
class Checkers {
  public:
    using NewMemo = std::function<CheckMemo()>;
    using Respond = std::function<void(std::unique_ptr<Connection>, CheckMemo&)>;

    Checkers(NewMemo newMemo, Respond respond);
    ~Checkers();
    Checkers(const Checkers&) = delete;
    Checkers& operator=(const Checkers&) = delete;

    // Returns once `count` threads run.
    void Start(int count);
    // A whole request to check; after Stop, it is closed unanswered.
    void Push(std::unique_ptr<Connection> conn);
    // Ends and joins the threads; requests still queued are closed unanswered.
    void Stop();

  private:
    void Run();

    NewMemo m_newMemo;
    Respond m_respond;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::deque<std::unique_ptr<Connection>> m_queue;
    std::vector<std::thread> m_threads;
};

}  // namespace zdv::server
