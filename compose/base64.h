#pragma once

#include <cstddef>
#include <string>

namespace zdv {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks); used for the password.
std::string Base64Encode(const unsigned char* bytes, std::size_t count);

}  // namespace zdv
