// (a) One quiet exchange cycle against the stand-in server, beside a bare socket loop doing the
//     same system calls against the same server.
// (b) The stand-in server's cycles per second with 8 concurrent clients, beside a bare
//     accept-read-write-close server.
// Everything runs on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "compose/request_xml.h"
#include "exchange/exchange.h"
#include "tests/support/quiet_cycle.h"
#include "tests/support/recording_sink.h"
#include "tests/support/requests.h"
#include "tests/support/standin.h"

namespace {

using zdv::test::ComposedRequest;
using zdv::test::StandIn;
using NullSink = zdv::test::CountingSink;

// Port and address are stored in network byte order. Port 0, as BareServer passes it, lets the
// kernel choose a free port at bind.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// socket, connect, send, recv, shutdown, close: what a cycle does, and nothing else.
bool BareCycle(std::uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in sa = Loopback(port);
    // A partial send counts as a failure. MSG_NOSIGNAL turns a connection closed by the peer into
    // an error return instead of a SIGPIPE that would end the process.
    bool ok =
        connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    char reply[512];
    ok = ok && recv(fd, reply, sizeof reply, 0) > 0;
    // Runs after a failed step too, so that failed cycles do not use up the descriptors.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return ok;
}

// Arg 0: blocking calls, as a single send makes them; arg 1: the cancellable waits of a repeat run.
void BM_ExchangeCycleQuiet(benchmark::State& state) {
    const StandIn standIn(zdv::server::FaultMode::None, 0, 0, 8);
    zdv::SendBuffer send;
    // The request is put in the buffer once; each cycle sends the same bytes, so composing stays
    // out of the timing.
    send.Rebuild(ComposedRequest());
    zdv::ReplyBuffer reply;
    NullSink services;
    const zdv::Text8Codec codec("UTF-8");
    zdv::Watchdog watchdog;
    // The watchdog is declared before the Interruptible built on it, and so outlives it. Both
    // exist for either argument; only the pointer passed on differs.
    zdv::Interruptible cancel(watchdog);
    zdv::Interruptible* const stop = state.range(0) == 1 ? &cancel : nullptr;
    for (auto _ : state) {
        const auto r = zdv::test::QuietCycle(standIn.Port(), send, reply, services, codec, 1000,
                                             {.interrupt = stop});
        // SkipWithError marks the run as failed but does not leave the loop, hence the break.
        if (r.outcome != zdv::ExchangeOutcome::Reported) {
            state.SkipWithError("cycle failed");
            break;
        }
    }
}
// Wall time is what counts: the thread spends much of a cycle waiting for the server, which its
// CPU time would leave out.
BENCHMARK(BM_ExchangeCycleQuiet)->Arg(0)->Arg(1)->UseRealTime();

void BM_BareSocketCycle(benchmark::State& state) {
    const StandIn standIn(zdv::server::FaultMode::None, 0, 0, 8);
    std::string bytes = ComposedRequest();
    // The zero byte ends the request; a reader that waits for it would otherwise keep waiting.
    bytes.push_back('\0');
    for (auto _ : state) {
        if (!BareCycle(standIn.Port(), bytes)) {
            state.SkipWithError("cycle failed");
            break;
        }
    }
}
BENCHMARK(BM_BareSocketCycle)->UseRealTime();

// Ours and the bare loop in alternating batches against one server, so that the machine's drift
// hits both alike; "ratio" is the median of ours / bare over the batches (target: <= 1.10).
void BM_CycleRatioInterleaved(benchmark::State& state) {
    const StandIn standIn(zdv::server::FaultMode::None, 0, 0, 8);
    zdv::SendBuffer send;
    send.Rebuild(ComposedRequest());
    // Copied from the send buffer, so both loops send exactly the same bytes.
    std::string bytes(send.Data(), send.Count());
    zdv::ReplyBuffer reply;
    NullSink services;
    const zdv::Text8Codec codec("UTF-8");
    zdv::Watchdog watchdog;
    zdv::Interruptible cancel(watchdog);
    zdv::Interruptible* const stop = state.range(0) == 1 ? &cancel : nullptr;
    constexpr int kBatch = 50;
    std::vector<double> ratios, ours, bare;
    for (auto _ : state) {
        const auto t0 = zdv::Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            zdv::test::QuietCycle(standIn.Port(), send, reply, services, codec, 1000,
                                  {.interrupt = stop});
        }
        const auto t1 = zdv::Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            BareCycle(standIn.Port(), bytes);
        }
        const auto t2 = zdv::Clock::now();
        // Mean microseconds per cycle in this batch: 5000 us for 50 cycles gives 100.
        const double a = std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch;
        const double b = std::chrono::duration<double, std::micro>(t2 - t1).count() / kBatch;
        ours.push_back(a);
        bare.push_back(b);
        ratios.push_back(a / b);
    }
    // The median of the ratios need not equal ours_us divided by bare_us, as each ratio is taken
    // within its own pair of batches.
    state.counters["ours_us"] = zdv::bench::Median(ours);
    state.counters["bare_us"] = zdv::bench::Median(bare);
    state.counters["ratio"] = zdv::bench::Median(ratios);
}
// The iteration count is fixed because one pass is already 100 cycles: 40 passes make 4000 for
// each argument. Of 40 sorted values Median takes element 20, the upper of the two middle ones.
BENCHMARK(BM_CycleRatioInterleaved)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime();

// Composing a full form (five pairs, 100-byte values) beside one quiet cycle, in alternating
// batches; "share" is the median of compose / cycle (target: < 0.05).
void BM_ComposeShareOfCycle(benchmark::State& state) {
    const StandIn standIn(zdv::server::FaultMode::None, 0, 0, 8);
    const zdv::Text8Codec codec("UTF-8");
    const zdv::Notification form = zdv::test::FullNotification();
    zdv::SendBuffer send;
    // The cycles send the same form that the other half composes, so the share relates one
    // request's composing to its own exchange.
    send.Rebuild(zdv::test::Compose(form));
    zdv::ReplyBuffer reply;
    NullSink services;
    // The batches differ in size, so each time is divided by its own count before the two are
    // compared.
    constexpr int kCompose = 500, kCycles = 50;
    std::vector<double> shares, compose, cycle;
    for (auto _ : state) {
        const auto t0 = zdv::Clock::now();
        for (int i = 0; i < kCompose; ++i) {
            benchmark::DoNotOptimize(zdv::BuildRequestXml(form, codec));
        }
        const auto t1 = zdv::Clock::now();
        for (int i = 0; i < kCycles; ++i) {
            zdv::test::QuietCycle(standIn.Port(), send, reply, services, codec, 1000);
        }
        const auto t2 = zdv::Clock::now();
        const double c = std::chrono::duration<double, std::micro>(t1 - t0).count() / kCompose;
        const double x = std::chrono::duration<double, std::micro>(t2 - t1).count() / kCycles;
        compose.push_back(c);
        cycle.push_back(x);
        // For example, 2 us to compose beside a cycle of 80 us gives 0.025.
        shares.push_back(c / x);
    }
    state.counters["compose_us"] = zdv::bench::Median(compose);
    state.counters["cycle_us"] = zdv::bench::Median(cycle);
    state.counters["share"] = zdv::bench::Median(shares);
}
BENCHMARK(BM_ComposeShareOfCycle)->Iterations(30)->UseRealTime();

// A minimal accept-read-write-close server: one accept loop per handler, a fixed reply.
class BareServer {
  public:
    explicit BareServer(int handlers) {
        // Non-blocking because all handlers poll this one socket: a single connection may wake
        // several of them, and those that lose the race must get an error from accept at once.
        // Blocked there, they would not see m_stop and the destructor's join would hang.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa = Loopback(0);
        const int on = 1;
        // SO_REUSEADDR takes effect only if it is set before bind.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(m_fd, SOMAXCONN) != 0) {
            std::abort();
        }
        socklen_t len = sizeof sa;
        // Reads back the port the kernel chose, since bind was given port 0.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        // The handlers start last, when the socket is listening and m_fd is set, because Serve
        // uses it at once.
        for (int i = 0; i < handlers; ++i) {
            m_threads.emplace_back([this] { Serve(); });
        }
    }
    ~BareServer() {
        // The order matters: raise the flag, wait for the handlers, then close. Closing first
        // would leave them polling a descriptor number that may already belong to something else.
        // The join waits for each handler's current connection or its poll of up to 50 ms.
        m_stop = true;
        for (auto& t : m_threads) t.join();
        close(m_fd);
    }
    std::uint16_t Port() const { return m_port; }

  private:
    void Serve() {
        static const std::string reply =
            "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
            "</RDescription></ResponseStandard></NResponse>";
        char buf[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The timeout bounds how long an idle handler takes to look at m_stop again; a timeout
            // and an error both just start the next round.
            if (poll(&p, 1, 50) <= 0)
                continue;
            // On Linux the accepted socket does not inherit the non-blocking mode, so the recv
            // below waits for data.
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            // A request may arrive in several pieces, so reading goes on until one holds the zero
            // byte, or until the client closes or recv fails. The pieces are not kept.
            for (;;) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                // n is tested first, so a negative result never reaches the cast, which would make
                // it a huge length.
                if (n <= 0 || std::memchr(buf, 0, static_cast<std::size_t>(n)))
                    break;
            }
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    int m_fd;
    std::uint16_t m_port;
    // Atomic because the destructor sets it while the handler threads read it.
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// 8 client threads, each running bare cycles; items per second is the server's rate.
void RunClients(benchmark::State& state, std::uint16_t port) {
    std::string bytes = ComposedRequest();
    bytes.push_back('\0');
    constexpr int kClients = 8;
    // The benchmark's argument is the number of cycles each client thread runs in one pass.
    const int perClient = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // New threads are made in every pass, so starting and joining them is part of the measured
        // time.
        std::vector<std::thread> clients;
        std::atomic<int> failures{0};
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                for (int i = 0; i < perClient; ++i) {
                    if (!BareCycle(port, bytes))
                        ++failures;
                }
            });
        }
        // The threads hold references to failures, port and bytes, so all must be joined before
        // the pass ends and failures goes away.
        for (auto& t : clients) t.join();
        if (failures.load() > 0) {
            state.SkipWithError("cycles failed");
        }
    }
    // With the argument 200 one pass is 8 * 200 = 1600 cycles; a pass of 50 ms would give 32000
    // items per second.
    state.SetItemsProcessed(state.iterations() * kClients * perClient);
}

void BM_StandInServer8Clients(benchmark::State& state) {
    const StandIn standIn(zdv::server::FaultMode::None, 0, 0, 8);
    RunClients(state, standIn.Port());
}
BENCHMARK(BM_StandInServer8Clients)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareServer8Clients(benchmark::State& state) {
    // One handler for each client thread, so no client has to wait for another's connection to
    // finish.
    BareServer bare(8);
    RunClients(state, bare.Port());
}
BENCHMARK(BM_BareServer8Clients)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
