#include "cli/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/outcomes.h"

namespace zdv::cli {

StandardOutput::StandardOutput() : m_previous(std::cout.rdbuf(this)) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

StandardOutput::~StandardOutput() {
    Drain();
    std::cout.rdbuf(m_previous);
}

int StandardOutput::Finish(int status) {
    std::cout.flush();
    Drain();
    if (m_state != State::Lost) {
        return status;
    }
    std::cerr << "error: cannot write standard output: " << m_why << "\n";
    return kExitOutputLost;
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    Drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int StandardOutput::sync() {
    Drain();
    return 0;
}

// Writes what the buffer holds, whole; once standard output has ended, what comes is dropped
// (the stream is never put in a failed state: the run's own writing goes on as if it were read).
bool StandardOutput::Drain() {
    const char* at = pbase();
    const char* const end = pptr();
    while (m_state == State::Open && at < end) {
        const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(end - at));
        if (n >= 0) {
            at += n;
        } else if (errno == EPIPE) {
            m_state = State::ReaderGone;
        } else if (errno != EINTR) {
            m_state = State::Lost;
            m_why = std::strerror(errno);
        }
    }
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_state == State::Open;
}

}  // namespace zdv::cli
