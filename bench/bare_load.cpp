// A bare socket client loop: threads doing connect-send-receive-close cycles as fast as they can,
// N cycles in all. Prints the achieved cycles per second. The yardstick for zdv-notify: per cycle
// it does the six system calls and nothing else (each thread its fixed share, the request made
// once, no allocation, no shared counter), which client_bench.sh checks against plain_load.c.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHead =
    "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth>"
    "<UserName>&lt;username&gt;</UserName><UserPassword></UserPassword></NAuth>"
    "<NType>ATM_POS Transaction</NType><DataStandard><ZDVModuleName>ATM01"
    "</ZDVModuleName></DataStandard>";

struct Share {
    long first = 0;
    long count = 0;
    long failures = 0;
};

// One thread's cycles. "vary": a sequence number in one field, written in place, so that every
// request differs, as a real sender's notifications do.
void Run(int port, bool vary, Share& share) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::array<char, 1024> request{};
    std::size_t size = 0;
    if (!vary) {
        size = static_cast<std::size_t>(std::snprintf(request.data(), request.size(),
                                                      "%s<DataCustom/></NData>", kHead)) +
               1;
    }
    std::array<char, 512> reply{};
    for (long n = share.first; n < share.first + share.count; ++n) {
        if (vary) {
            size = static_cast<std::size_t>(std::snprintf(
                       request.data(), request.size(),
                       "%s<DataCustom><DParam><ParamName>Seq</ParamName><ParamVal>%ld"
                       "</ParamVal></DParam></DataCustom></NData>",
                       kHead, n)) +
                   1;
        }
        const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                        send(fd, request.data(), size, MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(size) &&
                        recv(fd, reply.data(), reply.size(), 0) > 0;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        share.failures += ok ? 0 : 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "vary") == 0)) {
        std::fprintf(stderr, "usage: %s PORT CONCURRENCY CYCLES [vary]\n", argv[0]);
        return 2;
    }
    const bool vary = argc == 5;
    const int port = std::atoi(argv[1]);
    const int concurrency = std::atoi(argv[2]);
    const long cycles = std::atol(argv[3]);
    if (concurrency < 1 || cycles < 1) {
        std::fprintf(stderr, "%s: concurrency and cycles from 1\n", argv[0]);
        return 2;
    }
    std::vector<Share> shares(static_cast<std::size_t>(concurrency));
    long first = 0;
    for (int t = 0; t < concurrency; ++t) {
        Share& s = shares[static_cast<std::size_t>(t)];
        s.first = first;
        s.count = cycles / concurrency + (t < cycles % concurrency ? 1 : 0);
        first += s.count;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(shares.size());
    for (Share& s : shares) {
        threads.emplace_back([port, vary, &s] { Run(port, vary, s); });
    }
    long failures = 0;
    for (std::size_t t = 0; t < threads.size(); ++t) {
        threads[t].join();
        failures += shares[t].failures;
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"cycles\":%ld,\"seconds\":%.3f,\"rate\":%.1f,\"failures\":%ld}\n", cycles, s,
                static_cast<double>(cycles) / s, failures);
    return failures == 0 ? 0 : 1;
}
