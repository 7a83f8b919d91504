#pragma once

#include <string>
#include <string_view>

namespace zdv {

// Bytes for people to read: per line the offset, sixteen bytes in hexadecimal, and the same bytes
// as characters where printable ASCII, '.' elsewhere. Empty for no bytes.
std::string HexDump(std::string_view bytes);

}  // namespace zdv
