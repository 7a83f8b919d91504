/*
 * Feeds the buffer to the caller's send function in bounded pieces, moving on by what went out; an
 * empty buffer succeeds without a call.
 */
#include "send_all.h"

#include <algorithm>

namespace zdv {

int SendAll(const SendPiece& send, const char* data, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        const std::size_t piece = std::min(count - sent, MAX_SEND_CHUNK);
        const long n = send(data + sent, piece);
        if (n <= 0) {
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    return 1;
}

}  // namespace zdv
