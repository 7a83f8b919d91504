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

struct FaultModeInfo {
    FaultMode mode;
    const char* name;     // as --fault and a script take it
    const char* meaning;  // for --help
};
// Every mode, in the order --help lists them.
inline constexpr FaultModeInfo kFaultModes[] = {
    {FaultMode::None, "none", "answer every request (default)"},
    {FaultMode::Close, "close", "read the request, close without a reply"},
    {FaultMode::Silent, "silent", "read the request, hold the connection open without a reply"},
    {FaultMode::Oversize, "oversize", "a well-formed reply of more than 512 bytes"},
    {FaultMode::Split, "split", "the reply in three writes, --fault-ms apart"},
    {FaultMode::Garbage, "garbage", "a reply that is not XML"},
    {FaultMode::Delay, "delay", "the normal reply after --fault-ms"},
    {FaultMode::Reset, "reset", "reset the connection as soon as the request starts to arrive"},
};

std::optional<FaultMode> ParseFaultMode(const std::string& name);
const char* FaultModeName(FaultMode mode);
// "Fault modes (--fault):" and one line per mode.
std::string FaultModesHelp();

}  // namespace zdv::server
