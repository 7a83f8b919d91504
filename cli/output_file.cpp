#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace zdv::cli {
namespace {

// The folder of `path`, as a path that names it.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file of ours gets: what the umask leaves of rw-rw-rw-, as open would give it.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file a path names, through any symbolic links; the path itself when it names none yet.
std::string Resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

// Whether `target` is this program's own standard output or error (/dev/stdout on a file): that
// file is not ours to replace, what is written goes after what it holds.
bool IsStandardStream(const struct stat& target) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev &&
            stream.st_ino == target.st_ino) {
            return true;
        }
    }
    return false;
}

}  // namespace

OutputFile::OutputFile(std::string option, std::string path, std::string replaced,
                       std::string temporary, UniqueFd fd)
    : m_option(std::move(option)),
      m_path(std::move(path)),
      m_replaced(std::move(replaced)),
      m_temporary(std::move(temporary)),
      m_fd(std::move(fd)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_option(std::move(other.m_option)),
      m_path(std::move(other.m_path)),
      m_replaced(std::move(other.m_replaced)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_fd(std::move(other.m_fd)) {}

OutputFile::~OutputFile() {
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
    }
}

Expected<OutputFile, std::string> OutputFile::Open(std::string option, std::string path) {
    const auto refused = [&](int why) {
        return Unexpected{option + ": cannot write " + path + " (" + std::strerror(why) + ")"};
    };
    struct stat target {};
    const bool exists = stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        return refused(EISDIR);
    }
    if (exists && (!S_ISREG(target.st_mode) || IsStandardStream(target))) {
        UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!fd.Valid()) {
            return refused(errno);
        }
        return OutputFile(std::move(option), std::move(path), "", "", std::move(fd));
    }
    // The temporary file's folder is the replaced file's, so that putting it in place is a
    // rename.
    std::string replaced = exists ? Resolved(path) : path;
    std::string pattern = FolderOf(replaced) + "/." + NameOf(replaced) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return refused(errno);
    }
    std::string temporary(name.data());
    // As the file it replaces was, or as a new one would be made.
    if (fchmod(fd.Get(), exists ? target.st_mode & 07777 : NewFileMode()) != 0) {
        const int why = errno;
        unlink(temporary.c_str());
        return refused(why);
    }
    return OutputFile(std::move(option), std::move(path), std::move(replaced), std::move(temporary),
                      std::move(fd));
}

bool OutputFile::Write(std::string_view text) {
    if (!m_fd.Valid()) {
        return Failed("written already");
    }
    const bool regular = !m_temporary.empty();
    if (!regular) {
        // It may be standard output itself: what was printed there comes first, whole.
        std::cout.flush();
    }
    while (!text.empty()) {
        const ssize_t n = ::write(m_fd.Get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Failed(std::strerror(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (regular && fsync(m_fd.Get()) != 0) {
        return Failed(std::strerror(errno));
    }
    if (close(m_fd.Release()) != 0) {
        return Failed(std::strerror(errno));
    }
    if (regular && std::rename(m_temporary.c_str(), m_replaced.c_str()) != 0) {
        return Failed(std::strerror(errno));
    }
    m_temporary.clear();
    return true;
}

bool OutputFile::Failed(const char* why) {
    // The run is over but this result is lost: not a success.
    std::cerr << "error: " << m_option << ": cannot write " << m_path << " (" << why << ")\n";
    m_fd.Reset();
    return false;
}

bool WriteOutputFile(const char* option, const std::string& path, std::string_view text) {
    auto file = OutputFile::Open(option, path);
    if (!file) {
        std::cerr << "error: " << file.error() << "\n";
        return false;
    }
    return file->Write(text);
}

}  // namespace zdv::cli
