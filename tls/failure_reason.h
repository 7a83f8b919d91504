#pragma once

#include <openssl/ssl.h>

#include <string>

namespace zdv::tls {

// What the side that failed knows of the other.
struct FailureContext {
    bool client = true;         // this side is the client
    bool askedForCert = false;  // the server asked for a certificate this client did not have
    std::string expectedName;   // the name the server's certificate had to bear
};

// In words, what made `ssl`'s last call fail with SSL_get_error's `error`; reads (and empties)
// this thread's OpenSSL error queue.
std::string FailureReason(const SSL* ssl, int error, const FailureContext& context);

}  // namespace zdv::tls
