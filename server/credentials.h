#pragma once

#include <string>
#include <string_view>

namespace zdv::server {

// Compares without an early exit, so the time taken tells nothing of a secret's bytes.
bool SameBytes(std::string_view a, std::string_view b);

struct Credentials {
    std::string userName;  // 8-bit, as the client sends it
    std::string password;  // the plain password bytes
};

}  // namespace zdv::server
