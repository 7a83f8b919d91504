#pragma once

#include <string>

#include "base/expected.h"
#include "tls/tls.h"

namespace zdv::tls {

// The TLS module, loaded the first time it is asked for: a program that never speaks TLS never
// loads OpenSSL, which would cost every single send the time it takes to map and relocate it.
Expected<const Provider*, std::string> LoadProvider();

}  // namespace zdv::tls
