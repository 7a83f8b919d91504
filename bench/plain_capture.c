/* The plainest import, in C: libpcap's loop, the headers read in place, a table of connections,
 * each direction's bytes put in order (what comes again is trimmed, what comes early dropped), a
 * request cut at its zero byte and its reply kept until the server's FIN. It writes nothing and
 * says only how many exchanges and bytes it found: the yardstick of capture_bench.sh.
 * Usage: plain_capture CAPTURE [PORT] */
#include <pcap/pcap.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SLOTS 65536

struct buffer {
    char* bytes;
    size_t size, room;
};

struct conn {
    int used;
    uint8_t key[36];
    uint32_t next_up, next_down;
    int up_started, down_started, replying;
    struct buffer request, reply;
};

static struct conn table[SLOTS];
static unsigned long exchanges, request_bytes, reply_bytes;

static void append(struct buffer* b, const uint8_t* p, size_t n) {
    if (b->size + n > b->room) {
        b->room = (b->size + n) * 2;
        b->bytes = realloc(b->bytes, b->room);
        if (!b->bytes)
            abort();
    }
    memcpy(b->bytes + b->size, p, n);
    b->size += n;
}

static size_t slot_of(const uint8_t key[36]) {
    uint64_t h = 1469598103934665603ULL;
    for (int i = 0; i < 36; ++i) h = (h ^ key[i]) * 1099511628211ULL;
    return (size_t)h & (SLOTS - 1);
}

static struct conn* find(const uint8_t key[36], int create) {
    size_t h = slot_of(key);
    for (size_t i = 0; i < SLOTS; ++i) {
        struct conn* c = &table[(h + i) & (SLOTS - 1)];
        if (c->used && memcmp(c->key, key, 36) == 0)
            return c;
        if (!c->used) {
            if (!create)
                return NULL;
            memset(c, 0, sizeof *c);
            c->used = 1;
            memcpy(c->key, key, 36);
            return c;
        }
    }
    return NULL;
}

/* Bytes at seq put in order against *next; what follows in order is returned through p/n. */
/* Linear probing's removal: the entries behind the freed slot move up, so that no chain breaks. */
static void remove_conn(struct conn* c) {
    size_t i = (size_t)(c - table), j = i;
    for (;;) {
        table[i].used = 0;
        for (;;) {
            j = (j + 1) & (SLOTS - 1);
            if (!table[j].used)
                return;
            size_t k = slot_of(table[j].key);
            if (i <= j ? (i < k && k <= j) : (i < k || k <= j))
                continue;
            break;
        }
        table[i] = table[j];
        i = j;
    }
}

static int in_order(uint32_t* next, uint32_t seq, const uint8_t** p, uint32_t* n) {
    int32_t behind = (int32_t)(*next - seq);
    if (behind < 0)
        return 0;
    if ((uint32_t)behind >= *n)
        return 0;
    *p += behind;
    *n -= (uint32_t)behind;
    *next += *n;
    return 1;
}

static void segment(const uint8_t* ip, size_t len, int v6, uint16_t port) {
    size_t header = v6 ? 40 : (size_t)(ip[0] & 0x0F) * 4;
    if (len < header + 20)
        return;
    if ((v6 ? ip[6] : ip[9]) != 6)
        return;
    size_t total = v6 ? 40 + (size_t)((ip[4] << 8) | ip[5]) : (size_t)((ip[2] << 8) | ip[3]);
    if (total < len)
        len = total;
    const uint8_t* tcp = ip + header;
    size_t tcp_header = (size_t)(tcp[12] >> 4) * 4;
    if (len < header + tcp_header)
        return;
    uint16_t sport = (uint16_t)((tcp[0] << 8) | tcp[1]), dport = (uint16_t)((tcp[2] << 8) | tcp[3]);
    uint32_t seq =
        ((uint32_t)tcp[4] << 24) | ((uint32_t)tcp[5] << 16) | ((uint32_t)tcp[6] << 8) | tcp[7];
    uint32_t ack =
        ((uint32_t)tcp[8] << 24) | ((uint32_t)tcp[9] << 16) | ((uint32_t)tcp[10] << 8) | tcp[11];
    uint8_t flags = tcp[13];
    int up = dport == port;
    if (!up && sport != port)
        return;
    size_t alen = v6 ? 16 : 4;
    const uint8_t* client = up ? ip + (v6 ? 8 : 12) : ip + (v6 ? 24 : 16);
    const uint8_t* server = up ? ip + (v6 ? 24 : 16) : ip + (v6 ? 8 : 12);
    uint8_t key[36] = {0};
    memcpy(key, client, alen);
    memcpy(key + 16, server, alen);
    key[32] = (uint8_t)(up ? sport >> 8 : dport >> 8);
    key[33] = (uint8_t)(up ? sport : dport);
    key[34] = (uint8_t)v6;
    const uint8_t* payload = tcp + tcp_header;
    uint32_t n = (uint32_t)(len - header - tcp_header);
    struct conn* c = find(key, (flags & 0x02) != 0 || n > 0);
    if (!c)
        return;
    if (flags & 0x02) {
        if (up) {
            c->next_up = seq + 1;
            c->up_started = 1;
        } else {
            c->next_down = seq + 1;
            c->down_started = 1;
            if (!c->up_started) {
                c->next_up = ack;
                c->up_started = 1;
            }
        }
        return;
    }
    uint32_t* next = up ? &c->next_up : &c->next_down;
    int* started = up ? &c->up_started : &c->down_started;
    if (!*started) {
        *next = seq;
        *started = 1;
    }
    if (n > 0 && in_order(next, seq, &payload, &n)) {
        if (up) {
            const uint8_t* zero = memchr(payload, 0, n);
            append(&c->request, payload, zero ? (size_t)(zero - payload) : n);
            if (zero)
                c->replying = 1;
        } else if (c->replying) {
            append(&c->reply, payload, n);
        }
    }
    if ((flags & 0x05) && !up) { /* the server's FIN or RST: the exchange is whole */
        if (c->replying) {
            ++exchanges;
            request_bytes += c->request.size;
            reply_bytes += c->reply.size;
        }
        free(c->request.bytes);
        free(c->reply.bytes);
        c->request.bytes = c->reply.bytes = NULL;
        c->request.room = c->reply.room = 0;
        remove_conn(c);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: plain_capture CAPTURE [PORT]\n", stderr);
        return 2;
    }
    char why[PCAP_ERRBUF_SIZE];
    /* Read in 1 MiB blocks, as the import does: stdio's own buffer costs a system call every few
       frames, and a yardstick slower than it need be flatters the ratio. */
    FILE* file = fopen(argv[1], "rb");
    static char block[1 << 20];
    if (!file || setvbuf(file, block, _IOFBF, sizeof block) != 0) {
        perror(argv[1]);
        return 2;
    }
    pcap_t* p = pcap_fopen_offline(file, why);
    if (!p) {
        fprintf(stderr, "%s\n", why);
        return 2;
    }
    uint16_t port = (uint16_t)(argc > 2 ? atoi(argv[2]) : 5500);
    int link = pcap_datalink(p);
    size_t skip = link == DLT_EN10MB ? 14 : link == DLT_LINUX_SLL2 ? 20 : link == DLT_NULL ? 4 : 0;
    struct pcap_pkthdr* h;
    const u_char* data;
    while (pcap_next_ex(p, &h, &data) == 1) {
        if (h->caplen < skip + 20)
            continue;
        const uint8_t* ip = data + skip;
        int version = ip[0] >> 4;
        if (version == 4 || version == 6)
            segment(ip, h->caplen - skip, version == 6, port);
    }
    pcap_close(p);
    printf("exchanges: %lu, request bytes: %lu, reply bytes: %lu\n", exchanges, request_bytes,
           reply_bytes);
    return 0;
}
