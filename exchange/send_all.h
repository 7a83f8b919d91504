#pragma once

#include <cstddef>
#include <functional>

namespace zdv {

inline constexpr std::size_t MAX_SEND_CHUNK = 60000;

// Sends one piece; returns the bytes sent, or 0 / a negative value on failure.
using SendPiece = std::function<long(const char* data, std::size_t size)>;

// Sends `count` bytes in pieces of at most MAX_SEND_CHUNK: 1 when all went out, -1 on the first
// failed or empty send.
int SendAll(const SendPiece& send, const char* data, std::size_t count);

}  // namespace zdv
