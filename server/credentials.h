#pragma once

#include <string>

namespace zdv::server {

struct Credentials {
    std::string userName;  // 8-bit, as the client sends it
    std::string password;  // the plain password bytes
};

}  // namespace zdv::server
