/*
 * Carries TLS bytes over a socket through send and recv, in the shape OpenSSL's BIO callbacks
 * expect. NewSocketBio gives each BIO a heap copy of the descriptor, which Write and Read fetch
 * through FdOf; Destroy frees that copy and leaves the socket open. A transfer that moved nothing
 * returns 0, and flags on the BIO say why: a retry flag means call again, the EOF flag is what
 * Control reports later.
 */
#include "tls/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace zdv::tls {
namespace {

int FdOf(BIO* bio) {
    return *static_cast<const int*>(BIO_get_data(bio));
}

bool Retriable(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int Write(BIO* bio, const char* data, size_t size, size_t* written) {
    // Flags stay on the BIO between calls, so one left from an earlier EAGAIN would make a hard
    // failure look like a call to repeat.
    BIO_clear_retry_flags(bio);
    const ssize_t n = send(FdOf(bio), data, size, MSG_NOSIGNAL);
    if (n < 0) {
        if (Retriable(errno)) {
            BIO_set_retry_write(bio);
        }
        return 0;
    }
    *written = static_cast<size_t>(n);
    return 1;
}

int Read(BIO* bio, char* data, size_t size, size_t* read) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = recv(FdOf(bio), data, size, 0);
    if (n < 0) {
        if (Retriable(errno)) {
            BIO_set_retry_read(bio);
        }
        return 0;
    }
    if (n == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // an end, which OpenSSL tells from a failure
        return 0;
    }
    *read = static_cast<size_t>(n);
    return 1;
}

long Control(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    switch (command) {
        // Nothing is buffered here, but OpenSSL flushes during the handshake and takes 0 as a
        // failure.
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int Create(BIO* bio) {
    // OpenSSL refuses to read or write a BIO not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

int Destroy(BIO* bio) {
    delete static_cast<int*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* MakeMethod() {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zdv socket");
    BIO_meth_set_write_ex(method, Write);
    BIO_meth_set_read_ex(method, Read);
    BIO_meth_set_ctrl(method, Control);
    BIO_meth_set_create(method, Create);
    BIO_meth_set_destroy(method, Destroy);
    return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
    // One method for the module's life, made by the first session.
    static BIO_METHOD* const method = MakeMethod();
    BIO* bio = BIO_new(method);
    if (bio != nullptr) {
        BIO_set_data(bio, new int(fd));  // the descriptor, freed with the BIO
    }
    return bio;
}

}  // namespace zdv::tls
