#include <gtest/gtest.h>

#include <thread>

#include "net/clock.h"
#include "repeat/repeat_worker.h"
#include "server/notification_server.h"
#include "tests/support/driven_pacer.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_sink.h"
#include "tests/support/standin.h"

namespace zdv {
namespace {

using namespace std::chrono_literals;
using server::FaultMode;

using test::Eventually;

class RepeatTest : public testing::Test {
  protected:
    void StartServer(FaultMode fault, int faultMs = 100) {
        m_server = std::make_unique<test::StandIn>(fault, faultMs);
        m_port = m_server->Port();
    }
    // Copies m_port as it is at the time of the call, so StartServer or an assignment to m_port
    // has to come first.
    RepeatInputs Inputs(int intervalMs) const {
        RepeatInputs in;
        in.sendBuffer.Rebuild("<NData/>");
        in.port = m_port;
        in.intervalMs = intervalMs;
        in.address = "127.0.0.1";
        return in;
    }
    // Needs StartServer to have run, since m_server is null until then.
    std::uint64_t Requests() const { return m_server->Requests(); }

    Text8Codec m_codec{"UTF-8"};
    std::unique_ptr<test::StandIn> m_server;
    std::uint16_t m_port = 0;
    ReplyBuffer m_reply;
    test::RecordingSink m_services;
    // The worker's reports, each a debug line.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& entry : m_services.Reports()) {
            lines.push_back(entry.text);
        }
        return lines;
    }
};

TEST_F(RepeatTest, RepeatsQuietlyAndReportsEachReplyToTheOutput) {
    StartServer(FaultMode::None);
    RepeatWorker worker(m_reply, m_services, m_codec);
    worker.Start(Inputs(20));
    ASSERT_TRUE(Eventually([&] { return Lines().size() >= 3; }));
    worker.RequestStop();
    // Lines are compared only after the worker has ended, so the two counts below cannot drift
    // apart between their reads.
    ASSERT_TRUE(Eventually([&] { return !worker.Running(); }));
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line,
                  "Response from server\nReturn Code: 1\nDescription: Malformed request: "
                  "NData/NRequestType is missing");
    }
    // The timer is armed once for each reply reported, with the interval of the run.
    EXPECT_EQ(m_services.TimerArms().size(), Lines().size());
    EXPECT_EQ(m_services.TimerArms()[0], 20);
}

TEST_F(RepeatTest, QuietFailuresGoToTheOutputAndTheRunGoesOn) {
    // Nothing listens on this port, so each cycle fails at the connect. Three lines prove that a
    // failure does not end the run.
    m_port = test::UnusedPort();
    RepeatWorker worker(m_reply, m_services, m_codec);
    worker.Start(Inputs(10));
    ASSERT_TRUE(Eventually([&] { return Lines().size() >= 3; }));
    worker.Shutdown();
    EXPECT_EQ(Lines()[0], "Unable to connect to server.");
    EXPECT_TRUE(m_services.TimerArms().empty());
}

TEST_F(RepeatTest, StopDuringThePauseRunsNoFurtherCycle) {
    StartServer(FaultMode::None);
    test::DrivenPacer pacer;
    RepeatWorker worker(m_reply, m_services, m_codec, &pacer);
    worker.Start(Inputs(400));
    ASSERT_TRUE(Eventually([&] { return pacer.Pauses().size() == 1; }));
    worker.RequestStop();
    // Gives a worker that wrongly left its pause early the time to show it. The pause itself
    // cannot end before Advance, however slow the machine is.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(worker.Running()) << "the pause runs to its end";
    pacer.Advance();
    ASSERT_TRUE(Eventually([&] { return !worker.Running(); }));
    // One request and one line: the stop was seen after the pause and before a second cycle.
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(pacer.Pauses(), std::vector<std::chrono::milliseconds>{400ms});
}

TEST_F(RepeatTest, StopWhileTheServerIsSilentWaitsForItsAnswerThenPausesOnce) {
    StartServer(FaultMode::Silent);
    test::DrivenPacer pacer;
    RepeatWorker worker(m_reply, m_services, m_codec, &pacer);
    worker.Start(Inputs(200));
    // The stop must arrive after the request has been sent, or the worker might end without ever
    // entering its receive.
    ASSERT_TRUE(Eventually([&] { return Requests() == 1; }));
    worker.RequestStop();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(worker.Running()) << "still in its receive";
    EXPECT_TRUE(pacer.Pauses().empty());
    // Hanging up is what ends the receive here. The worker then reports the failure and goes into
    // its pause although a stop is already pending.
    m_server->Stop();  // the server hangs up
    ASSERT_TRUE(Eventually([&] { return pacer.Pauses().size() == 1; }));
    EXPECT_TRUE(worker.Running()) << "one pause after the receive";
    pacer.Advance();
    ASSERT_TRUE(Eventually([&] { return !worker.Running(); }));
    EXPECT_EQ(pacer.Pauses(), std::vector<std::chrono::milliseconds>{200ms});
    EXPECT_EQ(Lines(), std::vector<std::string>{"Unable to receive responce from server"});
    EXPECT_EQ(m_reply.Text(), "Unable to receive responce from server");
}

TEST_F(RepeatTest, ANewStartNeverRunsBesideTheOldWorker) {
    StartServer(FaultMode::Delay, 150);
    RepeatWorker worker(m_reply, m_services, m_codec);
    worker.Start(Inputs(1000));
    ASSERT_TRUE(Eventually([&] { return Requests() == 1; }));
    worker.RequestStop();
    // The old run is still in its reply wait and then its one-second pause.
    ASSERT_TRUE(worker.Running());
    const auto started = Clock::now();
    worker.Start(Inputs(1000));
    // Waiting the old run out would take the rest of its 150 ms reply delay plus the 1000 ms
    // pause, so staying under a second shows that it was cut.
    EXPECT_LT(Clock::now() - started, 1s) << "the old run is cut short, not waited out";
    // This one line comes from the new run. If the old run had reported as well, the count could
    // go on to two.
    ASSERT_TRUE(Eventually([&] { return Lines().size() == 1; }));
    EXPECT_TRUE(Eventually([&] { return Requests() == 2; }));
    EXPECT_EQ(Requests(), 2u) << "one request each, never two at once";
    EXPECT_EQ(Lines().size(), 1u) << "the cut-short cycle reports nothing";
    worker.Shutdown();
}

TEST_F(RepeatTest, ShutdownEndsARunBlockedOnTheNetworkWithinASecond) {
    StartServer(FaultMode::Silent);
    const test::BlackHole blackHole;
    for (const std::uint16_t port : {m_port, blackHole.Port()}) {
        RepeatWorker worker(m_reply, m_services, m_codec);
        RepeatInputs in = Inputs(1000);
        in.port = port;
        // The server's count carries over from one pass to the next, so the wait is for one more
        // than before.
        const std::uint64_t before = Requests();
        worker.Start(std::move(in));
        // The first pass blocks the worker in its receive, the second in its connect. Shutdown has
        // to break off both.
        if (port == m_port) {
            ASSERT_TRUE(Eventually([&] { return Requests() == before + 1; }));
        } else {
            // Nothing to watch at a black hole: give the connect time to be under way.
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(worker.Running());
        const auto started = Clock::now();
        worker.Shutdown();
        EXPECT_LT(Clock::now() - started, 1s) << port;
        EXPECT_FALSE(worker.Running());
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(RepeatTest, DestroyingTheWorkerJoinsIt) {
    StartServer(FaultMode::Silent);
    // The inner scope ends while the worker waits for a reply that never comes. With no Shutdown
    // call, the destructor alone has to end the run, within the same second.
    const auto started = Clock::now();
    {
        RepeatWorker worker(m_reply, m_services, m_codec);
        worker.Start(Inputs(1000));
        ASSERT_TRUE(Eventually([&] { return Requests() == 1; }));
    }
    EXPECT_LT(Clock::now() - started, 1s);
}

}  // namespace
}  // namespace zdv
