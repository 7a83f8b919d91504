#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/expected.h"
#include "net/clock.h"
#include "net/wake_signal.h"

namespace zdv {

inline constexpr std::size_t MAX_SEND_CHUNK = 60000;

// Sends one piece; returns the bytes sent, or 0 / a negative value on failure.
using SendPiece = std::function<long(const char* data, std::size_t size)>;

// A send that stopped short: how many bytes went out before the piece that failed.
struct SendStopped {
    std::size_t sent = 0;
};

// Sends `count` bytes in pieces of at most MAX_SEND_CHUNK, stopping at the first failed or empty
// send.
Expected<Done, SendStopped> SendAll(const SendPiece& send, const char* data, std::size_t count);

// Every byte on a connected socket, blocking or not: a piece that finds no room waits for it,
// until `wake` or `deadline`; never raises SIGPIPE.
Expected<Done, SendStopped> SendBytes(int fd, std::string_view bytes,
                                      const WakeSignal* wake = nullptr,
                                      std::optional<Clock::time_point> deadline = std::nullopt);

}  // namespace zdv
