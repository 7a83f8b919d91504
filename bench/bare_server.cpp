// A bare notification server: accept, read to the zero byte, write a fixed reply, close; one
// blocking accept loop per thread. The yardstick for the stand-in server and the load client.
// Usage: bare_server PORT THREADS (PORT 0 picks a free one; the port is printed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT THREADS\n", argv[0]);
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::perror("bare_server");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", ntohs(sa.sin_port));
    std::fflush(stdout);
    static const std::string reply =
        "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
        "</RDescription></ResponseStandard></NResponse>";
    std::vector<std::thread> threads;
    for (int t = 0; t < std::atoi(argv[2]); ++t) {
        threads.emplace_back([fd] {
            char buf[65536];
            for (;;) {
                const int c = accept(fd, nullptr, nullptr);
                if (c < 0) {
                    continue;
                }
                for (;;) {
                    const ssize_t n = recv(c, buf, sizeof buf, 0);
                    if (n <= 0 || std::memchr(buf, 0, static_cast<std::size_t>(n)) != nullptr) {
                        break;
                    }
                }
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    for (auto& t : threads) t.join();
}
