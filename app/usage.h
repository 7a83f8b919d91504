#pragma once

#include <optional>

#include "base/exit_status.h"

// What each exit status of the dialog means, for --help and the man page made from it.
inline constexpr zdv::ExitMeaning kDialogExitMeanings[] = {
    {0, "the dialog was closed (or --help and --version answered)"},
    {2, "usage error: an argument that is neither an option of ours nor one of Qt's"},
};

// Answers --help and --version on standard output before any window (or display) is needed;
// the exit status when it did, nothing when the dialog should open.
std::optional<int> AnswerInfoOptions(int argc, char** argv);
