/*
 * Builds the exit status section of the help from the header's table, one line per entry in table
 * order.
 */
#include "server/exit_status.h"

namespace zdv::server {

std::string ServerExitStatusHelp() {
    std::string text = "Exit status:\n";
    for (const ServerExitMeaning& e : kServerExitMeanings) {
        text += "  " + std::to_string(e.status) + "  " + e.meaning + "\n";
    }
    return text;
}

}  // namespace zdv::server
