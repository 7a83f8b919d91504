/* The plainest TLS notification server, in C: one blocking loop per thread of accept, the
 * handshake, reads to the zero byte, a fixed reply, the close_notify and close. The yardstick of
 * the stand-in server with --tls-cert. Usage: plain_tls_server PORT THREADS CERT KEY */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kReply[] =
    "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
    "</RDescription></ResponseStandard></NResponse>";

/* Both are set in main before the first thread is created and only read afterwards, so the threads
   share them without a lock. */
static SSL_CTX* ctx;
static int listener;

static void* serve(void* unused) {
    (void)unused;
    char buf[65536];
    for (;;) {
        const int c = accept(listener, NULL, NULL);
        if (c < 0) {
            continue;
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            for (;;) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                /* The sign test comes first: a negative n cast to size_t would send memchr far
                   past the buffer. The request's bytes are not kept, so each read overwrites the
                   last. */
                if (n <= 0 || memchr(buf, 0, (size_t)n) != NULL) {
                    break;
                }
            }
            /* sizeof counts the string's terminating zero, and the minus one keeps it off the
               wire. */
            SSL_write(ssl, kReply, sizeof kReply - 1);
            SSL_shutdown(ssl);
        }
        /* SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and
           close must follow. */
        SSL_free(ssl);
        close(c);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PORT THREADS CERT KEY\n", argv[0]);
        return 2;
    }
    /* Without this, a write to a connection the client has already closed would kill the whole
       process instead of failing in one thread. */
    signal(SIGPIPE, SIG_IGN);
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_num_tickets(ctx, 1);
    if (SSL_CTX_use_certificate_chain_file(ctx, argv[3]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[4], SSL_FILETYPE_PEM) != 1) {
        fprintf(stderr, "%s: cannot use %s and %s\n", argv[0], argv[3], argv[4]);
        return 2;
    }
    listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)atoi(argv[1]));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    /* getsockname puts the bound address back into sa, so with PORT 0 the line printed below shows
       the port the kernel chose. */
    if (bind(listener, (struct sockaddr*)&sa, sizeof sa) != 0 || listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, (struct sockaddr*)&sa, &len) != 0) {
        perror("plain_tls_server");
        return 1;
    }
    printf("listening on 127.0.0.1:%d\n", ntohs(sa.sin_port));
    /* Into a pipe stdout is fully buffered, and the process does not exit by itself to flush it. */
    fflush(stdout);
    /* Held to 1..64, the size of the array below: 0 or a word gives 1, 100 gives 64. */
    const int count = atoi(argv[2]) < 1 ? 1 : atoi(argv[2]) > 64 ? 64 : atoi(argv[2]);
    pthread_t threads[64];
    for (int t = 0; t < count; ++t) {
        pthread_create(&threads[t], NULL, serve, NULL);
    }
    for (int t = 0; t < count; ++t) {
        pthread_join(threads[t], NULL);
    }
    return 0;
}
