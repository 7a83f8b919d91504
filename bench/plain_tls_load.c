/* The plainest TLS client loop, in C, used as zdv-notify --tls uses OpenSSL: one context for the
 * run (the CA file, the peer verified, the IP address checked), and per cycle socket, connect, a
 * full handshake (with "resume", the thread's last session offered), the request, one read, the
 * close_notify, shutdown and close. tls_bench.sh holds zdv-notify --tls to it.
 * Usage: plain_tls_load PORT CONCURRENCY CYCLES CA_FILE [resume] */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* An array, not a pointer, so that sizeof includes the final zero byte, which is sent as the
   request's end. */
static const char kRequest[] =
    "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth>"
    "<UserName>&lt;username&gt;</UserName><UserPassword></UserPassword></NAuth>"
    "<NType>ATM_POS Transaction</NType><DataStandard><ZDVModuleName>ATM01"
    "</ZDVModuleName></DataStandard><DataCustom/></NData>";

/* All threads share one ctx, while each cycle makes its own SSL from it; failures belongs to one
   thread until main has joined it. */
struct share {
    SSL_CTX* ctx;
    int port;
    long count;
    int resume;
    long failures;
};

static int cycle(struct share* s, const struct sockaddr_in* sa, SSL_SESSION** last) {
    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SSL* ssl = SSL_new(s->ctx);
    /* Must be set before the handshake: with SSL_VERIFY_PEER, a certificate not issued for this
       address makes SSL_connect fail. */
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    /* Without "resume" nothing is ever stored in last, so it stays NULL and each handshake is a
       full one. */
    if (*last != NULL) {
        SSL_set_session(ssl, *last);
    }
    char reply[512];
    size_t got = 0;
    const int ok = connect(fd, (const struct sockaddr*)sa, sizeof *sa) == 0 &&
                   SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
                   SSL_write(ssl, kRequest, sizeof kRequest) == (int)sizeof kRequest &&
                   SSL_read_ex(ssl, reply, sizeof reply, &got) == 1;
    if (ok && s->resume) {
        /* Taken after the read because in TLS 1.3 the session tickets arrive after the handshake
           and are processed while reading. The new session holds its own reference and so outlives
           SSL_free; freeing NULL the first time does nothing. */
        SSL_SESSION_free(*last);
        *last = SSL_get1_session(ssl);
    }
    /* SSL_shutdown must not follow a fatal error. One call sends the close_notify and does not
       wait for the server's. */
    if (ok) {
        SSL_shutdown(ssl);
    }
    /* SSL_set_fd leaves the descriptor with the caller, so freeing the SSL does not close it and
       close below is still needed. */
    SSL_free(ssl);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return ok;
}

static void* run(void* arg) {
    struct share* s = arg;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)s->port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL_SESSION* last = NULL;
    for (long n = 0; n < s->count; ++n) {
        s->failures += !cycle(s, &sa, &last);
    }
    SSL_SESSION_free(last);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && strcmp(argv[5], "resume") == 0)) {
        fprintf(stderr, "usage: %s PORT CONCURRENCY CYCLES CA_FILE [resume]\n", argv[0]);
        return 2;
    }
    const int concurrency = atoi(argv[2]);
    const long cycles = atol(argv[3]);
    if (concurrency < 1 || concurrency > 1024 || cycles < 1) {
        fprintf(stderr, "%s: concurrency 1 to 1024, cycles from 1\n", argv[0]);
        return 2;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    /* With no callback, a failed check of the peer ends the handshake. */
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    /* OpenSSL keeps no sessions itself; the only ones offered are those the threads hold in last. */
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_load_verify_locations(ctx, argv[4], NULL) != 1) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[4]);
        return 2;
    }
    struct share shares[1024];
    pthread_t threads[1024];
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int t = 0; t < concurrency; ++t) {
        /* 1000 cycles on 16 threads give the first eight 63 each and the others 62. */
        const long count = cycles / concurrency + (t < cycles % concurrency ? 1 : 0);
        shares[t] = (struct share){ctx, atoi(argv[1]), count, argc == 6, 0};
        pthread_create(&threads[t], NULL, run, &shares[t]);
    }
    long failures = 0;
    for (int t = 0; t < concurrency; ++t) {
        pthread_join(threads[t], NULL);
        failures += shares[t].failures;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double s = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("{\"cycles\":%ld,\"seconds\":%.3f,\"rate\":%.1f,\"failures\":%ld}\n", cycles, s,
           (double)cycles / s, failures);
    /* Freed only after all threads are joined, as they make their connections from it. */
    SSL_CTX_free(ctx);
    return failures == 0 ? 0 : 1;
}
