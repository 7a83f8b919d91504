#include "server/fault_mode.h"

#include <array>
#include <utility>

namespace zdv::server {
namespace {

constexpr std::array<std::pair<FaultMode, const char*>, 8> kFaultNames = {{
    {FaultMode::None, "none"},
    {FaultMode::Close, "close"},
    {FaultMode::Silent, "silent"},
    {FaultMode::Oversize, "oversize"},
    {FaultMode::Split, "split"},
    {FaultMode::Garbage, "garbage"},
    {FaultMode::Delay, "delay"},
    {FaultMode::Reset, "reset"},
}};

}  // namespace

std::optional<FaultMode> ParseFaultMode(const std::string& name) {
    for (const auto& [mode, text] : kFaultNames) {
        if (name == text) {
            return mode;
        }
    }
    return std::nullopt;
}

const char* FaultModeName(FaultMode mode) {
    for (const auto& [m, text] : kFaultNames) {
        if (m == mode) {
            return text;
        }
    }
    return "?";
}

}  // namespace zdv::server
