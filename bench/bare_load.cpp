// A bare socket client loop: C threads doing connect-send-receive-close cycles as fast as they
// can, N cycles in all. Prints the achieved cycles per second. The yardstick for zdv-notify.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "vary")) {
        std::fprintf(stderr, "usage: %s PORT CONCURRENCY CYCLES [vary]\n", argv[0]);
        return 2;
    }
    // "vary": a sequence number in one field, so that every request differs, as a real
    // sender's notifications do.
    const bool vary = argc == 5;
    const int port = std::atoi(argv[1]);
    const int concurrency = std::atoi(argv[2]);
    const long cycles = std::atol(argv[3]);
    const std::string head =
        "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth>"
        "<UserName>&lt;username&gt;</UserName><UserPassword></UserPassword></NAuth>"
        "<NType>ATM_POS Transaction</NType><DataStandard><ZDVModuleName>ATM01"
        "</ZDVModuleName></DataStandard>";
    const std::string fixed = head + "<DataCustom/></NData>" + '\0';
    const auto varied = [&head](long n) {
        return head + "<DataCustom><DParam><ParamName>Seq</ParamName><ParamVal>" +
               std::to_string(n) + "</ParamVal></DParam></DataCustom></NData>" + '\0';
    };
    std::atomic<long> tickets{0};
    std::atomic<long> failures{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < concurrency; ++t) {
        threads.emplace_back([&] {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char reply[512];
            for (long n = tickets.fetch_add(1); n < cycles; n = tickets.fetch_add(1)) {
                const std::string request = vary ? varied(n) : fixed;
                const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                                send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(request.size()) &&
                                recv(fd, reply, sizeof reply, 0) > 0;
                shutdown(fd, SHUT_RDWR);
                close(fd);
                if (!ok)
                    ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"cycles\":%ld,\"seconds\":%.3f,\"rate\":%.1f,\"failures\":%ld}\n", cycles, s,
                cycles / s, failures.load());
    return failures.load() == 0 ? 0 : 1;
}
