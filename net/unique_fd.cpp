/*
 * Closes the descriptor held, if any, before taking the new one.
 */
#include "net/unique_fd.h"

#include <unistd.h>

namespace zdv {

void UniqueFd::Reset(int fd) {
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
}

}  // namespace zdv
