#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/clock.h"
#include "net/unique_fd.h"
#include "server/connection.h"

namespace zdv::server {

// The connections that are waiting for something, all on one thread: for the rest of a request
// (until its read deadline), for the moment of a timed step (a delayed or split reply), or for the
// peer to hang up (a silent server). A waiting connection costs its descriptor and its buffer,
// never a thread.
class WaitingRoom {
  public:
    // Reads what has arrived on a connection that waits for its request.
    using Read = std::function<ReadEnd(Connection&)>;
    // A request's read has ended (complete or not): the connection leaves the room.
    using ReadDone = std::function<void(std::unique_ptr<Connection>, ReadEnd)>;
    // What a timed step asks for next: another step at `next`; else the connection closes, or
    // with `hold`, stays open until the peer closes it.
    struct StepResult {
        std::optional<Clock::time_point> next;
        bool hold = false;
    };
    using Step = std::function<StepResult(Connection&)>;

    WaitingRoom(Read read, ReadDone done);
    ~WaitingRoom();
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // Waits for the rest of the request until `deadline`.
    void AwaitRequest(std::unique_ptr<Connection> c, Clock::time_point deadline);
    // Takes `step` at `at`, and again whenever it asks.
    void Schedule(std::unique_ptr<Connection> c, Clock::time_point at, Step step);
    // Ends the thread; every connection still waiting is closed.
    void Stop();

  private:
    enum class Kind { Reading, Timed, Holding };
    struct Entry {
        std::unique_ptr<Connection> conn;
        Kind kind = Kind::Reading;
        std::optional<Clock::time_point> at;  // the read deadline or the next step's time
        Step step;
    };

    void Post(Entry entry);
    void Run();
    void TakeInbox();
    void Add(Entry entry);
    // Takes the entry out of the room; its connection, for the caller to keep or close.
    std::unique_ptr<Connection> Remove(std::uint64_t id);
    void OnReadable(std::uint64_t id);
    void OnTime(std::uint64_t id, Clock::time_point now);
    std::optional<Clock::time_point> NextTime() const;

    Read m_read;
    ReadDone m_done;
    UniqueFd m_epoll;
    UniqueFd m_wake;  // an eventfd: new arrivals and the stop
    std::mutex m_mutex;
    std::vector<Entry> m_inbox;
    bool m_stop = false;
    // Owned by the room's thread alone.
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, Entry> m_entries;
    std::multimap<Clock::time_point, std::uint64_t> m_timers;
    std::thread m_thread;
};

}  // namespace zdv::server
