/*
 * Runs a BackgroundCycle against loopback servers and checks that what it tells its owner arrives
 * on the owner's own thread. The cycle posts tasks into Owner's queue, and the test thread runs
 * them only inside RunUntil, so nothing posted reaches Seen or the done callback until the test
 * asks for it. Seen records the name of each event and whether it came on the right thread. The
 * three tests take a cycle to a normal reply, to a cancel and to an abandon.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "exchange/background_cycle.h"
#include "server/fault_mode.h"
#include "tests/support/loopback.h"
#include "tests/support/standin.h"

namespace zdv {
namespace {

using namespace std::chrono_literals;

// The owner's thread: the test's own, running what the cycle hands over when asked to.
class Owner {
  public:
    // The returned function keeps a pointer to this Owner, so the Owner has to outlive whatever
    // may still post. The tests declare it before the cycle, which therefore goes first.
    BackgroundCycle::Post Poster() {
        return [this](std::function<void()> task) {
            {
                const std::lock_guard lock(m_mutex);
                m_tasks.push_back(std::move(task));
            }
            m_cv.notify_one();
        };
    }
    // Runs handed-over tasks until `done` holds or the time is up (bounded).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        // The deadline is set once for the whole call, so a steady stream of tasks cannot extend
        // it. The condition is tested again only after a task has run, which means it must depend
        // on something the tasks change.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_until(lock, until, [this] { return !m_tasks.empty(); })) {
                return false;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The task runs without the lock: it may lead to another post, and taking the same
            // std::mutex again from this thread would deadlock.
            lock.unlock();
            task();
        }
        return true;
    }
    void RunWhatIsQueued() {
        // The condition takes the lock itself, which works because RunUntil calls it with the
        // mutex free. It never waits for new tasks, as an empty queue ends the loop at once.
        RunUntil([this] {
            const std::lock_guard lock(m_mutex);
            return m_tasks.empty();
        });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
};

// What arrives, and on which thread.
class Seen final : public ExchangeEvents {
  public:
    explicit Seen(const std::atomic<bool>* closed = nullptr) : m_closed(closed) {}
    void Connected() override { Note("connected"); }
    void Sent() override { Note("sent"); }
    void Replied(std::string_view, const std::optional<ReplyReport>& report) override {
        Note(report ? "replied " + report->code : "replied");
        // Sampled inside the callback, since the question is whether the server has seen a close
        // by the time the owner handles the reply.
        openWhenReplied = m_closed != nullptr && !m_closed->load();
    }
    void Failed(ExchangePhase phase, ExchangeOutcome outcome) override {
        Note("failed " + std::to_string(static_cast<int>(phase)) + " " +
             std::to_string(static_cast<int>(outcome)));
    }
    std::vector<std::string> names;
    bool onOwnerThread = true;
    bool openWhenReplied = false;

  private:
    void Note(const std::string& name) {
        names.push_back(name);
        // Once false it stays false, so a single event on a wrong thread is enough to fail the
        // check. The right thread is the one that constructed Seen.
        onOwnerThread = onOwnerThread && std::this_thread::get_id() == m_owner;
    }
    const std::atomic<bool>* m_closed;
    std::thread::id m_owner = std::this_thread::get_id();
};

TEST(BackgroundCycle, HandsEachEventOverInOrderWhileTheConnectionIsOpen) {
    std::atomic<bool> closed{false};
    const test::ScriptedServer server([&closed](int fd, const std::string&) {
        test::WriteBytes(fd,
                         "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>ok"
                         "</RDescription></ResponseStandard></NResponse>");
        char byte;
        // Blocks until the client closes its end, when recv returns 0, or until an error, so the
        // flag below is set only after the connection is gone.
        while (recv(fd, &byte, 1, 0) > 0) {
        }
        closed.store(true);
    });
    Owner owner;
    BackgroundCycle cycle(owner.Poster());
    const Text8Codec codec("UTF-8");
    Seen seen(&closed);
    bool done = false;
    cycle.Start({"127.0.0.1", server.Port()}, std::string("<NData/>") + '\0', codec, seen,
                [&](const ExchangeResult& r) { done = r.outcome == ExchangeOutcome::Reported; });
    ASSERT_TRUE(owner.RunUntil([&] { return done; }));
    EXPECT_EQ(seen.names, (std::vector<std::string>{"connected", "sent", "replied 0"}));
    EXPECT_TRUE(seen.onOwnerThread);
    EXPECT_TRUE(seen.openWhenReplied) << "the cycle waits for the owner before it closes";
    EXPECT_FALSE(cycle.Running());
}

TEST(BackgroundCycle, CancelEndsTheWaitAndTheFailureIsToldAsUsual) {
    const test::StandIn silent(server::FaultMode::Silent);
    Owner owner;
    BackgroundCycle cycle(owner.Poster());
    const Text8Codec codec("UTF-8");
    Seen seen;
    bool done = false;
    cycle.Start({"127.0.0.1", silent.Port()}, std::string("<NData/>") + '\0', codec, seen,
                [&](const ExchangeResult&) { done = true; });
    // Two events are connected and sent, so from here on the cycle can only be waiting for a reply
    // that the silent server does not give.
    ASSERT_TRUE(owner.RunUntil([&] { return seen.names.size() == 2; }));
    EXPECT_EQ(cycle.Phase(), ExchangePhase::Receive);
    // The failure and the done callback still come through the queue, which is why the owner has
    // to run tasks again after this.
    cycle.Cancel();
    ASSERT_TRUE(owner.RunUntil([&] { return done; }));
    const std::string cancelledInReceive =
        "failed " + std::to_string(static_cast<int>(ExchangePhase::Receive)) + " " +
        std::to_string(static_cast<int>(ExchangeOutcome::Cancelled));
    EXPECT_EQ(seen.names.back(), cancelledInReceive);
}

// The owner goes away mid-cycle: what it has not handled is dropped, and nothing comes after.
TEST(BackgroundCycle, AbandonDropsWhatIsNotHandledAndJoins) {
    const test::StandIn silent(server::FaultMode::Silent);
    Owner owner;
    Seen seen;
    bool done = false;
    {
        // The cycle lives in an inner block so that it is destroyed before the queue is drained
        // below, while the owner and seen, which leftover tasks may refer to, are still there.
        BackgroundCycle cycle(owner.Poster());
        const Text8Codec codec("UTF-8");
        cycle.Start({"127.0.0.1", silent.Port()}, std::string("<NData/>") + '\0', codec, seen,
                    [&](const ExchangeResult&) { done = true; });
        ASSERT_TRUE(owner.RunUntil([&] { return seen.names.size() == 2; }));
        const auto started = std::chrono::steady_clock::now();
        cycle.Abandon();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_FALSE(cycle.Running());
    }
    owner.RunWhatIsQueued();  // tasks posted before the end find the cycle abandoned
    EXPECT_EQ(seen.names, (std::vector<std::string>{"connected", "sent"}));
    EXPECT_FALSE(done);
}

}  // namespace
}  // namespace zdv
