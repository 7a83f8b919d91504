/*
 * Formats the exit meanings as one indented line each, in the order given, under a heading.
 */
#include "base/exit_status.h"

namespace zdv {

std::string ExitStatusHelp(std::span<const ExitMeaning> meanings) {
    std::string text = "Exit status:\n";
    for (const ExitMeaning& e : meanings) {
        text += "  " + std::to_string(e.status) + "  " + e.meaning + "\n";
    }
    return text;
}

}  // namespace zdv
