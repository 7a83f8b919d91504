#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "base/json_read.h"
#include "tls/tls.h"

namespace zdv::cli {

// How a run speaks TLS: the command line's --tls and its options, or a scenario's "tls".
struct TlsOptions {
    bool enabled = false;
    std::string ca;          // empty: the system's trust store
    std::string serverName;  // empty: the server as given
    std::string cert;
    std::string key;
    bool insecure = false;
    tls::Version minVersion = tls::Version::V1_2;
    bool resume = false;
};

// A scenario's (or the Python module's) "tls" object: "ca", "server_name", "cert", "key",
// "insecure", "min_version" ("1.2" or "1.3"), "resume". Its presence turns TLS on. Throws a
// json_read::Fault naming the key.
TlsOptions TlsFromJson(const json_read::Json& object, const std::string& where);

// What is said, as a warning, of every run that verifies no certificate ("insecure").
inline constexpr const char* kInsecureWarning =
    "--insecure: the server's certificate is not verified; anyone between here and the server "
    "can read and change the traffic";

// The client context for a run to `server`, loading the TLS module; why not, naming the file or
// setting.
Expected<std::shared_ptr<const tls::ClientContext>, std::string> MakeClientTls(
    const TlsOptions& options, const std::string& server);

}  // namespace zdv::cli
