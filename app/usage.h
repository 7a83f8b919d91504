#pragma once

#include <optional>

#include "base/exit_status.h"

// What each exit status of the dialog means, for --help and the man page made from it.
inline constexpr zdv::ExitMeaning kDialogExitMeanings[] = {
    {0, "the dialog was closed (or --help and --version answered)"},
    {2, "usage error: an argument that is neither an option of ours nor one of Qt's"},
    {3, "no display to open the dialog on (run it under Xvfb: xvfb-run -a zdvATMPOSAlarmTest)"},
};

// Answers --help and --version on standard output before any window (or display) is needed;
// the exit status when it did, nothing when the dialog should open.
std::optional<int> AnswerInfoOptions(int argc, char** argv);

// What must be refused before Qt is started, since Qt aborts without a display: an argument
// that is neither ours nor Qt's (exit 2), and a start with no display to show the dialog on
// (exit 3), each said in one line. Nothing when the dialog may open.
std::optional<int> RefuseBeforeDisplay(int argc, char** argv);
