#pragma once

namespace zdv {

// The process's socket library, started once for the application's lifetime. POSIX sockets need
// no start-up; this is the one place a Windows build would start and clean up Windows Sockets.
class SocketLibrary {
  public:
    SocketLibrary() = default;
    ~SocketLibrary() = default;
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
};

}  // namespace zdv
