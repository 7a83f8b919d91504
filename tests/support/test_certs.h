#pragma once

#include <string>

namespace zdv::test {

// Certificates made at test time with the openssl command, in a directory of their own that goes
// with the process: a CA; a server certificate for 127.0.0.1, ::1 and localhost; one for another
// name; one expired; a client certificate from the CA, and one from a CA nobody trusts. Keys are
// EC P-256. Made once per test program; throws when openssl cannot make them.
struct TestCerts {
    std::string dir;
    std::string ca;  // the CA certificate (PEM)
    std::string serverCert, serverKey;
    std::string otherNameCert, otherNameKey;  // CN and SAN other.example
    std::string expiredCert, expiredKey;
    std::string clientCert, clientKey;  // subject "CN=atm-01,O=Branch 7"
    std::string rogueClientCert, rogueClientKey;
};

const TestCerts& Certs();

// The path of the openssl command.
std::string OpensslProgram();

}  // namespace zdv::test
