#pragma once

#include "base/exit_status.h"

namespace zdv::server {

enum ServerExit : int {
    kServerStopped = 0,
    kServerUsage = 2,
    kServerCannotListen = 3,
};

// What each exit status means, for --help and the man page made from it.
inline constexpr ExitMeaning kServerExitMeanings[] = {
    {kServerStopped, "stopped by SIGINT or SIGTERM (or --help and --version answered)"},
    {kServerUsage, "usage error: a bad option or value, --script or --record (nothing was served)"},
    {kServerCannotListen, "cannot listen on --address and --port"},
};

}  // namespace zdv::server
