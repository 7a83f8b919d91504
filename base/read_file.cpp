/*
 * Reads a whole input into a string under a byte limit, giving the text or a worded error.
 * ReadRegularFile opens and checks the file, then leaves the reading to ReadBounded, which does
 * not close the descriptor.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zdv {

Expected<std::string, std::string> ReadBounded(int fd, std::size_t maxBytes,
                                               const std::string& name) {
    std::string text;
    std::array<char, 1 << 16> block{};
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        // A signal that interrupts the read is no failure, so it is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Unexpected{"cannot read " + name + ": " + std::strerror(errno)};
        }
        if (n == 0) {
            return text;
        }
        // Checked before appending, so the text never passes the limit; exactly maxBytes is
        // accepted.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            return Unexpected{name + " is over " + std::to_string(maxBytes) + " bytes"};
        }
        text.append(block.data(), static_cast<std::size_t>(n));
    }
}

Expected<std::string, std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Unexpected{"cannot read " + path + ": " + std::strerror(errno)};
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } const closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Unexpected{path + " is not a regular file"};
    }
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        return Unexpected{path + " is over " + std::to_string(maxBytes) + " bytes"};
    }
    // The limit is applied again, as the file may have grown since fstat.
    return ReadBounded(fd, maxBytes, path);
}

}  // namespace zdv
