/*
 * Runs whole request and reply cycles through ExchangeWithServer against loopback servers that
 * answer, misbehave or stay silent. RunCycle wires up the buffers, the reader and a CycleReport,
 * and returns what the cycle left behind: its outcome, reply buffer, timer arms and reports. Other
 * tests pass their own event receivers to see the order of the steps, or whether the connection is
 * still open during a report. StuckCycle then holds a cycle in one phase at a time and checks each
 * way of ending it: cancel, timeout, stop descriptor and watchdog.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "compose/request_xml.h"
#include "exchange/exchange.h"
#include "net/wake_signal.h"
#include "report/cycle_report.h"
#include "server/notification_server.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_sink.h"
#include "tests/support/requests.h"
#include "tests/support/standin.h"

namespace zdv {
namespace {

using namespace std::chrono_literals;
using server::FaultMode;

// Put into the reply buffer before each RunCycle, so a test can tell a buffer the cycle never
// touched from one it emptied or filled.
const std::string kPrevious = "previous reply";

using test::ComposedRequest;
using test::StandIn;

using Kind = ReportSink::Kind;

// One cycle as the dialog runs it: its reply buffer, timer and reports.
struct Cycle {
    ExchangeResult result;
    std::string reply;
    std::vector<int> timers;
    std::vector<test::RecordingSink::Entry> reports;
};

// The offset is added as an int and not cut to 16 bits, which lets a test pass a port number above
// 65535.
Cycle RunCycle(std::uint16_t port, const std::string& request, const std::string& ip = "127.0.0.1",
               int portOffset = 0) {
    SendBuffer send;
    send.Rebuild(request);
    ReplyBuffer reply;
    reply.Assign(kPrevious);
    test::RecordingSink sink;
    const Text8Codec codec("UTF-8");
    ReplyReader reader(codec);
    // The 250 is the interval that sink.TimerArms() hands back, so the tests expect either one
    // entry of 250 or none.
    CycleReport events(reply, sink, 250);
    Cycle c;
    // The empty braces leave the limits at their defaults: no interrupter, timeout or stop
    // descriptor is passed.
    c.result = ExchangeWithServer({ip, port + portOffset}, {send.Data(), send.Count()}, {}, reader,
                                  events);
    c.reply = reply.Text();
    c.timers = sink.TimerArms();
    c.reports = sink.Reports();
    return c;
}

const std::string kAccepted =
    "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
    "</RDescription></ResponseStandard></NResponse>";
const std::string kAcceptedReport =
    "Response from server\nReturn Code: 0\nDescription: Notification accepted";

struct Behaviour {
    const char* what;
    std::optional<FaultMode> fault;  // none: nothing listens
    std::string request;
    ExchangeOutcome outcome;
    std::optional<std::string> reported;  // the text of the one report, if any
    // True in each case where the whole request went out, even if no reply follows, and false when
    // connecting or sending failed.
    bool timerArmed;
    std::function<void(const std::string& reply)> checkReply;
};

// The expected reply buffer follows how far the cycle came. A failure to connect or send leaves
// the previous text, a failure to receive puts its message there, and a reply replaces the text
// even when it cannot be read as a report.
std::vector<Behaviour> Behaviours() {
    const std::string request = ComposedRequest();
    // The inner lambda holds its own copy of the expected text, because it runs long after the
    // string passed to this call is gone.
    const auto exactly = [](const std::string& expected) {
        return [expected](const std::string& reply) { EXPECT_EQ(reply, expected); };
    };
    // The split case shows that the cycle takes what the first receive gives and does not wait for
    // more. The accepted reply has 126 bytes, so 126 / 3 = 42 of them are kept; they end inside
    // the closing RCode tag, which leaves no well-formed XML to report.
    return {
        {"normal reply", FaultMode::None, request, ExchangeOutcome::Reported, kAcceptedReport, true,
         exactly(kAccepted)},
        {"delayed reply", FaultMode::Delay, request, ExchangeOutcome::Reported, kAcceptedReport,
         true, exactly(kAccepted)},
        {"no server listening", std::nullopt, request, ExchangeOutcome::ConnectFailed,
         "Unable to connect to server.", false, exactly(kPrevious)},
        {"close without reply", FaultMode::Close, request, ExchangeOutcome::ReceiveFailed,
         "Unable to receive responce from server", true,
         exactly("Unable to receive responce from server")},
        {"reply over 512 bytes", FaultMode::Oversize, request, ExchangeOutcome::ReplyWithoutReport,
         std::nullopt, true,
         [](const std::string& reply) {
             // A longer reply is cut at 512 bytes. The cut XML cannot be parsed, hence no report,
             // but its beginning must still be the server's text.
             EXPECT_EQ(reply.size(), 512u);
             EXPECT_EQ(reply.substr(0, 30), kAccepted.substr(0, 30));
         }},
        {"split reply", FaultMode::Split, request, ExchangeOutcome::ReplyWithoutReport,
         std::nullopt, true, exactly(kAccepted.substr(0, kAccepted.size() / 3))},
        {"non-XML reply", FaultMode::Garbage, request, ExchangeOutcome::ReplyWithoutReport,
         std::nullopt, true, exactly("this is not an XML reply\n")},
        // Far more than the socket buffers hold, so the reset lands while sending.
        {"reset during send", FaultMode::Reset, std::string(32 << 20, 'x'),
         ExchangeOutcome::SendFailed, std::nullopt, false, exactly(kPrevious)},
    };
}

TEST(ExchangeWithServer, ServerBehaviours) {
    for (const Behaviour& b : Behaviours()) {
        SCOPED_TRACE(b.what);
        std::unique_ptr<StandIn> standIn;
        std::uint16_t port = test::UnusedPort();
        if (b.fault) {
            standIn = std::make_unique<StandIn>(*b.fault);
            port = standIn->Port();
        }
        const Cycle c = RunCycle(port, b.request);
        EXPECT_EQ(c.result.outcome, b.outcome);
        EXPECT_EQ(c.timers, b.timerArmed ? std::vector<int>{250} : std::vector<int>{});
        b.checkReply(c.reply);
        std::vector<test::RecordingSink::Entry> expected;
        if (b.reported) {
            // Whatever is reported without the outcome Reported is an error message, so it is
            // expected under the failure kind.
            const bool failure = b.outcome != ExchangeOutcome::Reported;
            expected.push_back({failure ? Kind::Failure : Kind::Reply, *b.reported});
        }
        // Compares the whole list, so a second report or one of the wrong kind fails as well.
        EXPECT_EQ(c.reports, expected);
    }
}

TEST(ExchangeWithServer, RepliesWithoutTheResultElementsAreNotReported) {
    const std::string result =
        "<ResponseStandard><RCode>0</RCode><RDescription>d</RDescription>"
        "</ResponseStandard>";
    // The first reply lacks a description. The second has both elements, but its root is
    // ResponseStandard itself and not the parent of one. The others carry a complete result next
    // to a single XML error, so they show that a result is not picked out of a broken document.
    for (const std::string& reply :
         {std::string("<r><ResponseStandard><RCode>0</RCode></ResponseStandard></r>"), result,
          // Not well-formed, each in its own way: no report either.
          "<r>" + result + "</r>&", "<r a='1' a='2'>" + result + "</r>",
          "<r x='<'>" + result + "</r>", "<r>" + result + "&nosuch;</r>",
          "<r>" + result + "&#0;</r>", "<r>" + result + "</x>"}) {
        const test::ScriptedServer server(test::ScriptedServer::Reply(reply));
        const Cycle c = RunCycle(server.Port(), "x");
        EXPECT_EQ(c.result.outcome, ExchangeOutcome::ReplyWithoutReport);
        EXPECT_TRUE(c.reports.empty());
        // The buffer gets the bytes as they came, whether or not they could be read.
        EXPECT_EQ(c.reply, reply);
    }
}

TEST(ExchangeWithServer, SendsTheTextAndOneZeroByte) {
    const test::ScriptedServer server(test::ScriptedServer::Reply(kAccepted));
    const std::string request = ComposedRequest();
    RunCycle(server.Port(), request);
    // Even an empty text is sent, as its closing zero byte alone, so the server still receives one
    // byte.
    RunCycle(server.Port(), "");  // an empty XML box
    // Far longer than the 512 bytes kept of a reply, to show that a request has no such limit and
    // arrives whole.
    RunCycle(server.Port(), std::string(150000, 'y'));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], request + '\0');
    EXPECT_EQ(requests[1], std::string(1, '\0'));
    EXPECT_EQ(requests[2], std::string(150000, 'y') + '\0');
}

TEST(ExchangeWithServer, AShorterReplyLeavesNothingOfTheLongerOneBefore) {
    std::atomic<int> n{0};
    // The first connection gets the 400 bytes and later ones the short text, because n++ yields
    // the value before the increment. The counter is atomic as the handler serves connections
    // apart from the test's own code.
    const test::ScriptedServer server([&n](int fd, const std::string&) {
        test::WriteBytes(fd, n++ == 0 ? std::string(400, 'L') : std::string("short"));
    });
    EXPECT_EQ(RunCycle(server.Port(), "a").reply, std::string(400, 'L'));
    // Each RunCycle starts with its own buffer holding the 14 bytes of kPrevious, so the 5 bytes
    // received here are also shorter than what they replace.
    EXPECT_EQ(RunCycle(server.Port(), "b").reply, "short");
}

TEST(ExchangeWithServer, PortIsTakenFromItsLow16Bits) {
    const test::ScriptedServer server(test::ScriptedServer::Reply(kAccepted));
    // Adding 3 * 65536 = 196608 leaves the low 16 bits alone: a port of 5000 becomes 201608, and
    // 201608 modulo 65536 is 5000 again.
    const Cycle c = RunCycle(server.Port(), "x", "127.0.0.1", 3 * 65536);
    EXPECT_EQ(c.result.outcome, ExchangeOutcome::Reported);
}

TEST(ExchangeWithServer, AddressTextThatIsNotDottedDecimalIsAConnectFailure) {
    // None of these may reach any network: they fail before a connect is tried.
    for (const std::string ip : {"", "localhost", "127.1", "1.2.3", "256.0.0.1", "127.0.0.1 ",
                                 "0x7f.0.0.1", "0.0.0.0", "::1"}) {
        const Cycle c = RunCycle(test::UnusedPort(), "x", ip);
        EXPECT_EQ(c.result.outcome, ExchangeOutcome::ConnectFailed);
        EXPECT_EQ(c.reports, (std::vector<test::RecordingSink::Entry>{
                                 {Kind::Failure, "Unable to connect to server."}}));
        EXPECT_TRUE(c.timers.empty());
        EXPECT_EQ(c.reply, kPrevious);
    }
}

// The events a cycle tells, in order, with the phase a failure ended in.
class EventLog final : public ExchangeEvents {
  public:
    void Connected() override { events.emplace_back("connected"); }
    void Sent() override { events.emplace_back("sent"); }
    void Replied(std::string_view bytes, const std::optional<ReplyReport>& report) override {
        // The suffix tells a reply that yielded a report from one that did not: the accepted reply
        // logs as "replied 126 read", the garbage one as "replied 25".
        events.push_back("replied " + std::to_string(bytes.size()) + (report ? " read" : ""));
    }
    void Failed(ExchangePhase phase, ExchangeOutcome outcome) override {
        events.push_back("failed " + std::to_string(static_cast<int>(phase)) + " " +
                         std::to_string(static_cast<int>(outcome)));
    }
    std::vector<std::string> events;
};

TEST(ExchangeWithServer, TellsEachStepAsItHappens) {
    // Builds the same text as EventLog::Failed, so the two formats have to change together.
    const auto failed = [](ExchangePhase phase, ExchangeOutcome outcome) {
        return "failed " + std::to_string(static_cast<int>(phase)) + " " +
               std::to_string(static_cast<int>(outcome));
    };
    struct Case {
        const char* what;
        std::optional<FaultMode> fault;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"reply",
         FaultMode::None,
         {"connected", "sent", "replied " + std::to_string(kAccepted.size()) + " read"}},
        {"garbage", FaultMode::Garbage, {"connected", "sent", "replied 25"}},
        {"closed",
         FaultMode::Close,
         {"connected", "sent", failed(ExchangePhase::Receive, ExchangeOutcome::ReceiveFailed)}},
        {"nobody listens",
         std::nullopt,
         {failed(ExchangePhase::Connect, ExchangeOutcome::ConnectFailed)}},
    };
    const Text8Codec codec("UTF-8");
    for (const Case& c : cases) {
        std::unique_ptr<StandIn> standIn;
        std::uint16_t port = test::UnusedPort();
        if (c.fault) {
            standIn = std::make_unique<StandIn>(*c.fault);
            port = standIn->Port();
        }
        SendBuffer send;
        send.Rebuild(ComposedRequest());
        ReplyReader reader(codec);
        EventLog log;
        // The log takes the place of CycleReport, so these are the raw events. The returned result
        // is not looked at.
        ExchangeWithServer({"127.0.0.1", port}, {send.Data(), send.Count()}, {}, reader, log);
        EXPECT_EQ(log.events, c.events) << c.what;
    }
}

// Dismissing the box is what ends the cycle: the server must still see the connection open
// while the report is shown.
class ProbingSink : public test::RecordingSink {
  public:
    explicit ProbingSink(std::atomic<bool>& closed) : m_closed(closed) {}
    void Report(Kind kind, std::string_view text8) override {
        // Gives a connection closed too early time to reach the server and set the flag before it
        // is sampled.
        std::this_thread::sleep_for(200ms);
        closedWhileShown = m_closed.load();
        RecordingSink::Report(kind, text8);
    }
    // Starts as true so that the test also fails if no report is ever shown.
    bool closedWhileShown = true;

  private:
    std::atomic<bool>& m_closed;
};

TEST(ExchangeWithServer, ConnectionStaysOpenWhileTheReportIsShown) {
    std::atomic<bool> closed{false};
    const test::ScriptedServer server([&closed](int fd, const std::string&) {
        test::WriteBytes(fd, kAccepted);
        char byte;
        // Returns only when the client closes or the connection fails, so the flag means that the
        // server has seen the end.
        while (recv(fd, &byte, 1, 0) > 0) {
        }
        closed.store(true);
    });
    SendBuffer send;
    send.Rebuild("x");
    ReplyBuffer reply;
    ProbingSink sink(closed);
    const Text8Codec codec("UTF-8");
    ReplyReader reader(codec);
    CycleReport events(reply, sink, 10);
    ExchangeWithServer({"127.0.0.1", server.Port()}, {send.Data(), send.Count()}, {}, reader,
                       events);
    EXPECT_FALSE(sink.closedWhileShown);
    // The server notices the close on its own time, after the exchange has returned, so this polls
    // for up to 100 * 10ms, about one second.
    for (int i = 0; i < 100 && !closed.load(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed.load());
}

// Gives each phase that the suite below runs a name of letters only, as googletest requires for
// the names of parameterized tests.
const char* PhaseName(ExchangePhase phase) {
    switch (phase) {
        case ExchangePhase::Connect:
            return "Connect";
        case ExchangePhase::Send:
            return "Send";
        default:
            return "Receive";
    }
}

}  // namespace

// Lets googletest print a phase by name. It finds the function by argument-dependent lookup in the
// enum's namespace, which does not look into an unnamed namespace, so this one stands outside it.
void PrintTo(ExchangePhase phase, std::ostream* out) {
    *out << PhaseName(phase);
}

namespace {

// A cycle stuck in each phase: connecting to a full listen queue, sending more than the socket
// buffers hold to a server that never reads, waiting for a silent server's reply.
class StuckCycle : public testing::TestWithParam<ExchangePhase> {
  protected:
    void SetUp() override {
        switch (GetParam()) {
            case ExchangePhase::Connect:
                m_port = m_blackHole.Port();
                m_send.Rebuild("x");
                break;
            case ExchangePhase::Send:
                m_port = m_deaf.Port();
                // 64 << 20 is 64 MiB, so the send blocks partway with most of the text still
                // waiting.
                m_send.Rebuild(std::string(64 << 20, 's'));
                break;
            case ExchangePhase::Receive:
                m_port = m_silent.Port();
                m_send.Rebuild("x");
                break;
            case ExchangePhase::Handshake:  // the TLS tests have their own stuck handshake
                break;
        }
    }
    // An interrupter and a stop descriptor are two separate ways to end the cycle early; null and
    // -1 leave them out.
    ExchangeResult Run(Interruptible* interrupt, std::optional<std::chrono::milliseconds> timeout,
                       int stopFd = -1) {
        return ExchangeWithServer({"127.0.0.1", m_port}, {m_send.Data(), m_send.Count()},
                                  {.interrupt = interrupt, .timeout = timeout, .stopFd = stopFd},
                                  m_reader, m_events);
    }

    // All three servers exist for each parameter, and SetUp only picks the port to use.
    const StandIn m_silent{FaultMode::Silent};
    const test::BlackHole m_blackHole;
    const test::Listener m_deaf;  // accepts into its queue and never reads
    std::uint16_t m_port = 0;
    SendBuffer m_send;
    ReplyBuffer m_reply;
    test::RecordingSink m_sink;
    const Text8Codec m_codec{"UTF-8"};
    // Members are built in the order they are declared, so the codec must come before this reader,
    // and the reply buffer and sink before the events that use them.
    ReplyReader m_reader{m_codec};
    CycleReport m_events{m_reply, m_sink, 1000};
};

TEST_P(StuckCycle, CancelEndsItWithinASecondAndReportsNothing) {
    Watchdog watchdog;
    Interruptible cancel(watchdog);
    // Runs on another thread so that this one can cancel it. The future is declared last and its
    // destructor waits for the cycle, so the interrupter and watchdog outlive the run even when an
    // assertion leaves the test early.
    auto cycle = std::async(std::launch::async, [&] { return Run(&cancel, std::nullopt); });
    // Shows that the cycle is really stuck; without this, one that ended by itself could pass for
    // a cancelled one.
    EXPECT_EQ(cycle.wait_for(300ms), std::future_status::timeout) << "did not wait";
    const auto signalled = Clock::now();
    cancel.Cancel();
    ASSERT_EQ(cycle.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - signalled, 1s);
    const ExchangeResult r = cycle.get();
    EXPECT_EQ(r.outcome, ExchangeOutcome::Cancelled);
    EXPECT_EQ(r.phase, GetParam());
    EXPECT_TRUE(m_sink.Reports().empty()) << "a cancelled cycle reports nothing";
}

TEST_P(StuckCycle, TimeoutBoundsThePhaseAsAWhole) {
    const auto started = Clock::now();
    // With no interrupter the cycle has to keep time itself. The lower bound below shows that it
    // used the full 200ms, and in the send phase the bytes that do go out at first must not extend
    // the wait.
    const ExchangeResult r = Run(nullptr, 200ms);
    EXPECT_EQ(r.outcome, ExchangeOutcome::TimedOut);
    EXPECT_EQ(r.phase, GetParam());
    EXPECT_GE(Clock::now() - started, 200ms);
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_TRUE(m_sink.Reports().empty());
}

// Without an interrupter the cycle waits in poll on its own thread: the stop descriptor ends it
// in whatever phase, and one already readable ends it before it blocks.
TEST_P(StuckCycle, AStopDescriptorEndsAPolledCycle) {
    const WakeSignal stop;
    // The 30s are far longer than the test waits, so an early end can only come from the
    // descriptor; a timeout would also show as TimedOut.
    auto cycle = std::async(std::launch::async, [&] { return Run(nullptr, 30s, stop.Fd()); });
    EXPECT_EQ(cycle.wait_for(300ms), std::future_status::timeout) << "did not wait";
    const auto signalled = Clock::now();
    stop.Signal();
    ASSERT_EQ(cycle.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - signalled, 1s);
    const ExchangeResult r = cycle.get();
    EXPECT_EQ(r.outcome, ExchangeOutcome::Cancelled);
    EXPECT_EQ(r.phase, GetParam());
    EXPECT_TRUE(m_sink.Reports().empty());

    // The signal is not given again: the descriptor has to be still readable from the first run,
    // and a second cycle must see that before it waits.
    const auto started = Clock::now();
    EXPECT_EQ(Run(nullptr, std::nullopt, stop.Fd()).outcome, ExchangeOutcome::Cancelled);
    EXPECT_LT(Clock::now() - started, 1s);
}

// With an interrupter, the watchdog's shutdown bounds each phase instead.
TEST_P(StuckCycle, TheWatchdogBoundsAnInterruptibleCycle) {
    Watchdog watchdog(200ms);
    Interruptible interrupt(watchdog);
    const auto started = Clock::now();
    // The end comes through the interrupter here, yet the outcome has to be TimedOut, because
    // nobody called Cancel.
    const ExchangeResult r = Run(&interrupt, 200ms);
    EXPECT_EQ(r.outcome, ExchangeOutcome::TimedOut);
    EXPECT_EQ(r.phase, GetParam());
    EXPECT_LT(Clock::now() - started, 2s);
}

TEST_P(StuckCycle, AStopAskedForBeforeTheCycleEndsItAtOnce) {
    Watchdog watchdog;
    Interruptible cancel(watchdog);
    // Nothing is running yet, so the interrupter must remember the request. The phase is not
    // checked, as the cycle may end before it reaches the one it would get stuck in.
    cancel.Cancel();
    const auto started = Clock::now();
    EXPECT_EQ(Run(&cancel, std::nullopt).outcome, ExchangeOutcome::Cancelled);
    EXPECT_LT(Clock::now() - started, 1s);
}

// The five tests run once per phase, 15 runs in all, and the name function gives them endings such
// as /Connect in place of a number.
INSTANTIATE_TEST_SUITE_P(EachPhase, StuckCycle,
                         testing::Values(ExchangePhase::Connect, ExchangePhase::Send,
                                         ExchangePhase::Receive),
                         [](const testing::TestParamInfo<ExchangePhase>& info) {
                             return std::string(PhaseName(info.param));
                         });

}  // namespace
}  // namespace zdv
