/*
 * Parks connections on one thread's epoll loop until bytes arrive, a time comes or the peer hangs
 * up. Callers put entries in an inbox under the mutex and write to an eventfd; the loop wakes and
 * moves them into its own map and timers, which need no lock. One id links an entry, its epoll
 * events and its timer, so an event for an entry already gone is just not found. The callbacks run
 * on this thread too, so a slow one holds up the other waiting connections.
 */
#include "server/waiting_room.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <latch>
#include <system_error>

namespace zdv::server {
namespace {

// Entry ids start at 1, so 0 can mark the eventfd among the epoll events.
constexpr std::uint64_t kWakeId = 0;

// The timeout for epoll_wait: -1 waits without limit when no timer is set, 0 returns at once when
// the moment has passed, and 1.2 ms left becomes 2.
int Millis(std::optional<Clock::time_point> at) {
    if (!at) {
        return -1;
    }
    const auto left = *at - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that a step is never taken before its time.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

WaitingRoom::WaitingRoom(Read read, ReadDone done)
    : m_read(std::move(read)),
      m_done(std::move(done)),
      m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_epoll.Valid() || !m_wake.Valid()) {
        throw std::system_error(errno, std::generic_category(), "waiting room");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake.Get(), &ev);
    std::latch running(1);
    m_thread = std::thread([this, &running] {
        running.count_down();
        Run();
    });
    running.wait();  // its thread runs before anything is handed to it
}

WaitingRoom::~WaitingRoom() {
    Stop();
}

void WaitingRoom::AwaitRequest(std::unique_ptr<Connection> c, Clock::time_point deadline) {
    Post({std::move(c), Kind::Reading, deadline, {}});
}

void WaitingRoom::Schedule(std::unique_ptr<Connection> c, Clock::time_point at, Step step) {
    Post({std::move(c), Kind::Timed, at, std::move(step)});
}

void WaitingRoom::Post(Entry entry) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop) {
            return;  // the connection closes here
        }
        m_inbox.push_back(std::move(entry));
    }
    // The eventfd stays readable until it is read, so a wake written before the loop reaches
    // epoll_wait is not lost.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake.Get(), &one, sizeof one);
}

// Must not run on the room's own thread, which cannot join itself. The join comes before the
// clearing because the entries and timers belong to that thread while it runs. A second call
// returns at once.
void WaitingRoom::Stop() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop) {
            return;
        }
        m_stop = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake.Get(), &one, sizeof one);
    m_thread.join();
    m_entries.clear();
    m_timers.clear();
    m_inbox.clear();
}

void WaitingRoom::Run() {
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int n = epoll_wait(m_epoll.Get(), events.data(), static_cast<int>(events.size()),
                                 Millis(NextTime()));
        if (n < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            if (id == kWakeId) {
                std::uint64_t count = 0;
                // Resets the counter; otherwise the level-triggered epoll would report it again at
                // every turn. One read covers several posts, as the inbox is emptied whole.
                [[maybe_unused]] const ssize_t r = read(m_wake.Get(), &count, sizeof count);
                continue;
            }
            OnReadable(id);
        }
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop) {
                return;
            }
        }
        // Ready sockets were served before the timers, so a request whose last bytes and deadline
        // fall in the same turn is still read. `now` is taken after the inbox, so an entry that
        // arrives already due is handled in this turn.
        TakeInbox();
        const auto now = Clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            const std::uint64_t id = m_timers.begin()->second;
            m_timers.erase(m_timers.begin());
            OnTime(id, now);
        }
    }
}

void WaitingRoom::TakeInbox() {
    std::vector<Entry> arrived;
    {
        const std::lock_guard lock(m_mutex);
        arrived.swap(m_inbox);
    }
    for (Entry& entry : arrived) {
        Add(std::move(entry));
    }
}

void WaitingRoom::Add(Entry entry) {
    const std::uint64_t id = m_nextId++;
    // A timed entry is not watched: nothing its peer sends, nor a hang-up, is noticed while it
    // waits for its step.
    if (entry.kind != Kind::Timed) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = id;
        epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, entry.conn->Fd(), &ev);
    }
    if (entry.at) {
        m_timers.emplace(*entry.at, id);
    }
    m_entries.emplace(id, std::move(entry));
    // Bytes may have come between the hand-over and the registration: epoll reports them, as
    // its readiness is level-triggered.
}

std::unique_ptr<Connection> WaitingRoom::Remove(std::uint64_t id) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        return nullptr;
    }
    if (it->second.kind != Kind::Timed) {
        // The caller may keep the connection open, so closing the descriptor cannot be relied on
        // to end the registration.
        epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, it->second.conn->Fd(), nullptr);
    }
    if (it->second.at) {
        // Several entries may share one moment; the id picks out this one's timer.
        const auto [first, last] = m_timers.equal_range(*it->second.at);
        for (auto t = first; t != last; ++t) {
            if (t->second == id) {
                m_timers.erase(t);
                break;
            }
        }
    }
    std::unique_ptr<Connection> conn = std::move(it->second.conn);
    m_entries.erase(it);
    return conn;
}

void WaitingRoom::OnReadable(std::uint64_t id) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        return;
    }
    Entry& entry = it->second;
    if (entry.kind == Kind::Holding) {
        char sink[4096];
        // The bytes are thrown away, but they must be read: left in the socket, they would wake
        // the loop again and again.
        const ssize_t n = recv(entry.conn->Fd(), sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            Remove(id);  // the peer hung up: close
        }
        return;
    }
    if (entry.kind != Kind::Reading) {
        return;
    }
    const ReadEnd end = m_read(*entry.conn);
    if (end == ReadEnd::Pending) {
        return;
    }
    // Remove ends the registration and the read deadline before the callback gets the connection.
    // `entry` is no longer valid after it.
    m_done(Remove(id), end);
}

void WaitingRoom::OnTime(std::uint64_t id, Clock::time_point now) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        return;
    }
    Entry& entry = it->second;
    entry.at.reset();  // its timer is gone already
    if (entry.kind == Kind::Reading) {
        m_done(Remove(id), ReadEnd::TimedOut);
        return;
    }
    const StepResult result = entry.step(*entry.conn);
    if (result.next) {
        // A time already past is moved up to `now`, which makes the step due again within the same
        // pass over the timers.
        entry.at = std::max(*result.next, now);
        m_timers.emplace(*entry.at, id);
        return;
    }
    if (!result.hold) {
        Remove(id);
        return;
    }
    // The descriptor was not registered while the entry was timed, so it is added now. With no
    // time set, it stays until the peer closes or the room stops.
    entry.kind = Kind::Holding;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, entry.conn->Fd(), &ev);
}

std::optional<Clock::time_point> WaitingRoom::NextTime() const {
    if (m_timers.empty()) {
        return std::nullopt;
    }
    return m_timers.begin()->first;
}

}  // namespace zdv::server
