/* The plainest client loop there is, in C: each thread its fixed share of the cycles, the request
 * made once (with "vary", its sequence number written in place), and per cycle nothing but
 * socket, connect, send, recv, shutdown and close. client_bench.sh holds bare_load to it. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* The start of a request, left open: each format string that uses it adds DataCustom and closes
   NData. It is passed as an argument to %s, never as the format itself. */
#define HEAD                                                                           \
    "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth>"        \
    "<UserName>&lt;username&gt;</UserName><UserPassword></UserPassword></NAuth>"      \
    "<NType>ATM_POS Transaction</NType><DataStandard><ZDVModuleName>ATM01"            \
    "</ZDVModuleName></DataStandard>"

/* One per thread. Only its own thread writes failures, and main reads it after the join, so no
   lock is needed. */
struct share {
    int port;
    long first, count; /* the sequence numbers this thread sends */
    int vary;
    long failures;
};

static void* run(void* arg) {
    struct share* s = arg;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)s->port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char request[1024];
    size_t size = 0;
    if (!s->vary) {
        /* snprintf does not count the terminating zero; the added 1 sends it along as the end of
           the request. */
        size = (size_t)snprintf(request, sizeof request, "%s<DataCustom/></NData>", HEAD) + 1;
    }
    char reply[512];
    for (long n = s->first; n < s->first + s->count; ++n) {
        /* Composed anew for each cycle, and size with it, because the number's length changes: 9
           takes one digit, 10 takes two. */
        if (s->vary) {
            size = (size_t)snprintf(request, sizeof request,
                                    "%s<DataCustom><DParam><ParamName>Seq</ParamName><ParamVal>%ld"
                                    "</ParamVal></DParam></DataCustom></NData>",
                                    HEAD, n) +
                   1;
        }
        const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        /* The first step that fails skips the rest; a partial send is a failure too. */
        const int ok = connect(fd, (struct sockaddr*)&sa, sizeof sa) == 0 &&
                       send(fd, request, size, MSG_NOSIGNAL) == (ssize_t)size &&
                       recv(fd, reply, sizeof reply, 0) > 0;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        s->failures += !ok;
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && strcmp(argv[4], "vary") == 0)) {
        fprintf(stderr, "usage: %s PORT CONCURRENCY CYCLES [vary]\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const int concurrency = atoi(argv[2]);
    const long cycles = atol(argv[3]);
    /* The upper limit is the length of the two arrays below. */
    if (concurrency < 1 || concurrency > 4096 || cycles < 1) {
        fprintf(stderr, "%s: concurrency 1 to 4096, cycles from 1\n", argv[0]);
        return 2;
    }
    struct share shares[4096];
    pthread_t threads[4096];
    struct timespec start, end;
    /* The clock starts before the first thread and stops after the last join, so the rate includes
       both. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    long first = 0;
    for (int t = 0; t < concurrency; ++t) {
        /* The remainder goes to the first threads, one each: 10 cycles on 4 threads give 3, 3, 2
           and 2, starting at 0, 3, 6 and 8. */
        const long count = cycles / concurrency + (t < cycles % concurrency ? 1 : 0);
        shares[t] = (struct share){port, first, count, argc == 5, 0};
        first += count;
        pthread_create(&threads[t], NULL, run, &shares[t]);
    }
    long failures = 0;
    for (int t = 0; t < concurrency; ++t) {
        pthread_join(threads[t], NULL);
        failures += shares[t].failures;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    /* The nanosecond difference may be negative and still adds up: from 1.9 s to 3.1 s is 2 - 0.8
       = 1.2. */
    const double s = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("{\"cycles\":%ld,\"seconds\":%.3f,\"rate\":%.1f,\"failures\":%ld}\n", cycles, s,
           (double)cycles / s, failures);
    return failures == 0 ? 0 : 1;
}
