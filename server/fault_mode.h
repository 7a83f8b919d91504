#pragma once

#include <optional>
#include <string>

namespace zdv::server {

// How the server misbehaves, to exercise a client's failure paths: one mode for a run, or one
// per request by script.
enum class FaultMode {
    None,      // answer every request
    Close,     // read the request, then close without a reply
    Silent,    // read the request, then hold the connection open without a word
    Oversize,  // a well-formed reply of more than 512 bytes
    Split,     // the reply in several writes with a pause between them
    Garbage,   // a reply that is not XML
    Delay,     // the normal reply after a pause
    Reset,     // reset the connection (RST) instead of answering
};

std::optional<FaultMode> ParseFaultMode(const std::string& name);
const char* FaultModeName(FaultMode mode);

}  // namespace zdv::server
