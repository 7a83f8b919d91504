#pragma once

#include <optional>

// Answers --help and --version on standard output before any window (or display) is needed;
// the exit status when it did, nothing when the dialog should open.
std::optional<int> AnswerInfoOptions(int argc, char** argv);
