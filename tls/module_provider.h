#pragma once

#include <memory>

#include "tls/module.h"
#include "tls/tls.h"

namespace zdv::tls {

// The program's TLS interfaces over a loaded module's table, which must outlive what it makes.
// Only plain data and the table's calls cross to the module; every text comes back copied.
std::unique_ptr<Provider> ProviderOver(const zdv_tls_module& module);

}  // namespace zdv::tls
