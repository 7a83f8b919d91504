#pragma once

#include <span>
#include <string>

namespace zdv {

// What one exit status of a program means, for its --help and the man page made from it.
struct ExitMeaning {
    int status;
    const char* meaning;
};

// "Exit status:" and one line per status, as help2man turns into the EXIT STATUS section.
std::string ExitStatusHelp(std::span<const ExitMeaning> meanings);

}  // namespace zdv
