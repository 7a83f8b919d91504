#pragma once

#include <cstddef>
#include <string>

#include "base/expected.h"

namespace zdv {

// Everything `fd` gives until its end, refused once it passes `maxBytes`; the error names `name`.
Expected<std::string, std::string> ReadBounded(int fd, std::size_t maxBytes,
                                               const std::string& name);

// A regular file of at most `maxBytes`. Anything else (a directory, a FIFO, a device) is refused
// without being read, so a path switched to /dev/zero or a FIFO with no writer never blocks or
// fills memory.
Expected<std::string, std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace zdv
