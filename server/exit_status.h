#pragma once

#include <string>

namespace zdv::server {

enum ServerExit : int {
    kServerStopped = 0,
    kServerUsage = 2,
    kServerCannotListen = 3,
};

// What each exit status means, for --help and the man page made from it.
struct ServerExitMeaning {
    ServerExit status;
    const char* meaning;
};
inline constexpr ServerExitMeaning kServerExitMeanings[] = {
    {kServerStopped, "stopped by SIGINT or SIGTERM (or --help and --version answered)"},
    {kServerUsage, "usage error: a bad option or value, --script or --record (nothing was served)"},
    {kServerCannotListen, "cannot listen on --address and --port"},
};

// "Exit status:" and one line per status.
std::string ServerExitStatusHelp();

}  // namespace zdv::server
