/*
 * Makes a small set of keys and certificates by running the openssl command, once, on the first
 * call to Certs(). Two self-signed CAs come first, because signing the others reads their files.
 * The results live in a temporary directory held by a function-local static, whose destructor
 * removes it at program exit.
 */
#include "tests/support/test_certs.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/child_process.h"

namespace zdv::test {
namespace {

void Openssl(const std::vector<std::string>& args) {
    const Finished done = RunToEnd(OpensslProgram(), args, "", std::chrono::seconds(30));
    // `exit` is empty when the command ran out of time, and an empty optional differs from 0, so a
    // timeout throws as well.
    if (done.exit != 0) {
        throw std::runtime_error("openssl " + args.front() + " failed: " + done.err);
    }
}

// A key and a certificate signed by `caCert`; `days` below zero makes it expired.
void Issue(const std::string& dir, const std::string& name, const std::string& subject,
           const std::string& san, const std::string& caCert, const std::string& caKey,
           int days = 30) {
    const std::string base = dir + "/" + name;
    // First step: a new unencrypted key and a signing request for it. The x509 command below turns
    // that request into the certificate.
    Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             base + ".key", "-out", base + ".csr", "-subj", subject});
    std::vector<std::string> sign = {"x509",
                                     "-req",
                                     "-in",
                                     base + ".csr",
                                     "-CA",
                                     caCert,
                                     "-CAkey",
                                     caKey,
                                     "-CAcreateserial",
                                     "-out",
                                     base + ".pem",
                                     "-days",
                                     std::to_string(days)};
    if (!san.empty()) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before openssl reads it.
        std::ofstream(base + ".ext") << "subjectAltName=" << san << "\n";
        sign.insert(sign.end(), {"-extfile", base + ".ext"});
    }
    Openssl(sign);
}

void SelfSigned(const std::string& dir, const std::string& name, const std::string& subject) {
    const std::string base = dir + "/" + name;
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", base + ".key", "-out", base + ".pem", "-days", "30", "-subj", subject});
}

TestCerts Make() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zdv-certs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real directory name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a directory for the test certificates");
    }
    TestCerts c;
    c.dir = pattern;
    const std::string& d = c.dir;
    SelfSigned(d, "ca", "/CN=zdv test CA");
    SelfSigned(d, "rogue-ca", "/CN=nobody's CA");
    const std::string ca = d + "/ca.pem", caKey = d + "/ca.key";
    const std::string local = "IP:127.0.0.1,IP:::1,DNS:localhost";
    Issue(d, "server", "/CN=localhost", local, ca, caKey);
    Issue(d, "other", "/CN=other.example", "DNS:other.example", ca, caKey);
    // Minus one day puts the end of validity in the past; name and issuer match the good server
    // certificate, so expiry is what sets it apart.
    Issue(d, "expired", "/CN=localhost", local, ca, caKey, -1);
    Issue(d, "client", "/CN=atm-01/O=Branch 7", "", ca, caKey);
    // Signed by the second CA, so it does not chain to the one published in `ca`.
    Issue(d, "rogue-client", "/CN=atm-66", "", d + "/rogue-ca.pem", d + "/rogue-ca.key");
    c.ca = ca;
    // Only builds paths; each name must match one passed to Issue above.
    const auto pair = [&d](const char* name, std::string& cert, std::string& key) {
        cert = d + "/" + name + ".pem";
        key = d + "/" + name + ".key";
    };
    pair("server", c.serverCert, c.serverKey);
    pair("other", c.otherNameCert, c.otherNameKey);
    pair("expired", c.expiredCert, c.expiredKey);
    pair("client", c.clientCert, c.clientKey);
    pair("rogue-client", c.rogueClientCert, c.rogueClientKey);
    return c;
}

// Removes the directory, keys and all, when the test program ends.
struct Owned {
    TestCerts certs = Make();
    ~Owned() {
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(certs.dir, ignored);
    }
};

}  // namespace

std::string OpensslProgram() {
    // The full path is needed because the program is started with execv, which does not search
    // PATH.
    for (const char* candidate : {"/usr/bin/openssl", "/bin/openssl"}) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("the openssl command is not installed");
}

const TestCerts& Certs() {
    // If Make throws, the static stays unset and the next call tries again.
    static const Owned owned;
    return owned.certs;
}

}  // namespace zdv::test
