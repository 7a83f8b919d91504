/* The boundary between a program and the TLS module: C types and plain data only, because the
 * two sides may each carry a C++ runtime of their own (zdv-notify links its own). Nothing thrown
 * crosses it: every function catches inside the module and answers with a status, and a text
 * where it failed. Objects made by the module are freed by the module. */
#ifndef ZDV_TLS_MODULE_H
#define ZDV_TLS_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised with every change below; the loader takes no module of another. */
#define ZDV_TLS_INTERFACE_VERSION 2u

typedef struct zdv_tls_client zdv_tls_client;
typedef struct zdv_tls_server zdv_tls_server;
typedef struct zdv_tls_session zdv_tls_session;
typedef struct zdv_tls_slot zdv_tls_slot;

/* Where a call stands. */
typedef enum zdv_tls_step {
    ZDV_TLS_DONE = 0,
    ZDV_TLS_WANT_READ = 1,
    ZDV_TLS_WANT_WRITE = 2,
    ZDV_TLS_CLOSED = 3,
    ZDV_TLS_FAILED = 4
} zdv_tls_step;

/* How a session meets its peer: through a connected socket it reads and writes itself (it does
 * not own it), or through the program, which feeds it the bytes received and drains the bytes
 * to send. */
typedef enum zdv_tls_transport { ZDV_TLS_SOCKET = 0, ZDV_TLS_MEMORY = 1 } zdv_tls_transport;

typedef enum zdv_tls_version { ZDV_TLS_1_2 = 0, ZDV_TLS_1_3 = 1 } zdv_tls_version;

/* Room for a text the module writes: at most size - 1 bytes and a zero byte, cut if longer. */
typedef struct zdv_tls_text {
    char* data;
    size_t size;
} zdv_tls_text;

/* Texts are zero-terminated; NULL or empty means none. */
typedef struct zdv_tls_client_settings {
    const char* ca_file;     /* none: the system's trust store */
    const char* server_name; /* sent as SNI (unless an address) and checked in the certificate */
    const char* cert_file;   /* a client certificate, with its key; both or neither */
    const char* key_file;
    int insecure; /* nonzero: no verification at all */
    zdv_tls_version min_version;
} zdv_tls_client_settings;

typedef struct zdv_tls_server_settings {
    const char* cert_file;
    const char* key_file;
    const char* client_ca_file; /* set: a client certificate is required and verified */
    zdv_tls_version min_version;
} zdv_tls_server_settings;

/* What the module offers. `version` comes first and stays first: it is all the loader reads
 * before it knows the table is one it speaks. Functions returning int answer 0 when done. */
typedef struct zdv_tls_module {
    uint32_t version; /* ZDV_TLS_INTERFACE_VERSION as the module was built */
    uint32_t size;    /* sizeof(zdv_tls_module) as the module was built */

    /* Contexts; a file or setting they cannot take is named in `why`. */
    int (*client_new)(const zdv_tls_client_settings* settings, zdv_tls_client** out,
                      zdv_tls_text why);
    void (*client_free)(zdv_tls_client* client);
    int (*server_new)(const zdv_tls_server_settings* settings, zdv_tls_server** out,
                      zdv_tls_text why);
    void (*server_free)(zdv_tls_server* server);

    /* One connection's last session, offered again by its next; NULL when none could be made. */
    zdv_tls_slot* (*slot_new)(void);
    void (*slot_free)(zdv_tls_slot* slot);

    /* A session; `fd` is read for ZDV_TLS_SOCKET only; `slot` may be NULL. */
    int (*connect)(const zdv_tls_client* client, zdv_tls_transport transport, int fd,
                   zdv_tls_slot* slot, zdv_tls_session** out, zdv_tls_text why);
    int (*accept)(const zdv_tls_server* server, zdv_tls_transport transport, int fd,
                  zdv_tls_session** out, zdv_tls_text why);
    void (*session_free)(zdv_tls_session* session);

    /* Steps, blocking or not as the socket is; over memory, WANT_READ asks to be fed. */
    zdv_tls_step (*handshake)(zdv_tls_session* session);
    zdv_tls_step (*read)(zdv_tls_session* session, char* buffer, size_t size, size_t* done);
    zdv_tls_step (*write)(zdv_tls_session* session, const char* data, size_t size, size_t* done);
    /* Sends close_notify if it can without waiting; a client keeps its session in its slot. */
    void (*close)(zdv_tls_session* session);

    /* The memory transport: bytes received (how many it took), the peer's end, and the bytes
     * to send (how many it gave; `pending` of them wait). Socket sessions take and give none. */
    size_t (*feed)(zdv_tls_session* session, const char* data, size_t size);
    void (*feed_end)(zdv_tls_session* session);
    size_t (*drain)(zdv_tls_session* session, char* buffer, size_t size);
    size_t (*pending)(const zdv_tls_session* session);

    /* What a session knows: after a FAILED step, why in words; the peer's certificate's subject
     * (RFC 2253, empty without one); the protocol ("TLSv1.3"). */
    void (*failure)(const zdv_tls_session* session, zdv_tls_text into);
    void (*peer_subject)(const zdv_tls_session* session, zdv_tls_text into);
    void (*protocol)(const zdv_tls_session* session, zdv_tls_text into);
    /* The server asked this client for a certificate it had none of. */
    int (*asked_for_missing_certificate)(const zdv_tls_session* session);
    int (*resumed)(const zdv_tls_session* session);
} zdv_tls_module;

/* The one symbol the module exports, by this name. */
#define ZDV_TLS_ENTRY "zdv_tls_entry"
typedef const zdv_tls_module* (*zdv_tls_entry_fn)(void);
const zdv_tls_module* zdv_tls_entry(void);

#ifdef __cplusplus
}
#endif

#endif
