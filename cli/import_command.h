#pragma once

namespace zdv::cli {

// `zdv-notify import CAPTURE -o SESSION`: a packet capture's exchanges with the server written
// as a session --replay sends again; exit 0 only when every exchange was read whole.
int RunImport(int argc, char** argv);

}  // namespace zdv::cli
