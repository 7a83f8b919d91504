#pragma once

#include <string_view>

namespace zdv::server {

// Compares without an early exit, so the time taken tells nothing of a secret's bytes.
bool SameBytes(std::string_view a, std::string_view b);

}  // namespace zdv::server
