#pragma once

#include <openssl/bio.h>

namespace zdv::tls {

// A BIO over a socket it does not own that sends with MSG_NOSIGNAL: OpenSSL's own socket BIO
// writes with write(2), which raises SIGPIPE on a connection the peer has reset.
BIO* NewSocketBio(int fd);

}  // namespace zdv::tls
