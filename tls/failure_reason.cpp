/*
 * Turns a failed TLS step into a short phrase for people. It weighs the evidence from the most
 * telling to the least: the certificate check's result, then an unanswered request for a client
 * certificate, then the newest entry of this thread's OpenSSL error queue. Reason codes without
 * words here fall back to OpenSSL's own text. The call belongs on the thread that ran the failed
 * step, before other OpenSSL calls there disturb the queue.
 */
#include "tls/failure_reason.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace zdv::tls {
namespace {

std::string CertificateWords(long verify, const FailureContext& context) {
    const std::string whose =
        context.client ? "the server's certificate" : "the client's certificate";
    switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return whose + " has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return whose + " is not valid yet";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "name mismatch: " + whose + " is not for " + context.expectedName;
        default:
            return whose + " is not trusted (" + X509_verify_cert_error_string(verify) + ")";
    }
}

// The words for a reason code of the SSL library, when it is one we name.
const char* ReasonWords(int reason, const FailureContext& context) {
    switch (reason) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_HTTPS_PROXY_REQUEST:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_UNKNOWN_PROTOCOL:
            return "the peer is not speaking TLS";
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_VERSION_TOO_LOW:
            return "no common protocol version";
        // The first code reaches a client as the server's alert, the second arises in a server;
        // `context.client` picks the matching words.
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
            return context.client ? "the server asked for a client certificate and none was given"
                                  : "the client sent no certificate, and one is required";
        // These are alerts the peer sent, so the refused certificate is this side's own: on a
        // server, an unknown CA alert means the client did not accept it.
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
            return context.client ? "the server refused the client certificate"
                                  : "the client refused this server's certificate";
        case SSL_R_NO_SHARED_CIPHER:
            return "no cipher in common";
        case SSL_R_UNEXPECTED_EOF_WHILE_READING:
            return "the peer closed the connection during the handshake";
        default:
            return nullptr;
    }
}

}  // namespace

std::string FailureReason(const SSL* ssl, int error, const FailureContext& context) {
    // Read before the queue is emptied; emptying it here covers every return below.
    const unsigned long queued = ERR_peek_last_error();
    ERR_clear_error();
    const long verify = SSL_get_verify_result(ssl);
    // A failed check also queues a general error, so the check's own result is asked first for the
    // exact cause.
    if (verify != X509_V_OK) {
        return CertificateWords(verify, context);
    }
    if (context.askedForCert) {
        return "the server asked for a client certificate and none was given";
    }
    // With nothing queued, only `error` can tell an ended connection from another failure.
    if (queued == 0) {
        return error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN
                   ? "the peer closed the connection during the handshake"
                   : "the TLS exchange failed";
    }
    if (const char* words = ReasonWords(ERR_GET_REASON(queued), context)) {
        return words;
    }
    const char* library = ERR_reason_error_string(queued);
    return library != nullptr ? library : "the TLS exchange failed";
}

}  // namespace zdv::tls
