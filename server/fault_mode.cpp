/*
 * Converts between fault modes and their names and lists them for the help, by scanning one table,
 * so a spelling is set in a single place.
 */
#include "server/fault_mode.h"

#include <algorithm>

namespace zdv::server {
std::optional<FaultMode> ParseFaultMode(const std::string& name) {
    for (const FaultModeInfo& m : kFaultModes) {
        if (name == m.name) {
            return m.mode;
        }
    }
    return std::nullopt;
}

const char* FaultModeName(FaultMode mode) {
    for (const FaultModeInfo& m : kFaultModes) {
        if (m.mode == mode) {
            return m.name;
        }
    }
    return "?";
}

std::string FaultModesHelp() {
    std::string text = "Fault modes (--fault):\n";
    for (const FaultModeInfo& m : kFaultModes) {
        std::string name = m.name;
        // Pads to 8, the length of "oversize", to align the meanings; the max keeps a longer name
        // from being cut.
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        text += "  " + name + "  " + m.meaning + "\n";
    }
    return text;
}

}  // namespace zdv::server
