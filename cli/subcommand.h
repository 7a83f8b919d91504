#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "cli/tally.h"
#include "cli/threshold.h"

namespace zdv::cli {

// What the subcommands that send nothing (compare, merge) share: their usage errors, their
// parse, their thresholds, their files and their verdict.

// Says the error on standard error; the usage exit status.
int SubcommandUsageError(const std::string& message);

// Parses `name`'s command line: nothing when the subcommand goes on, else the exit status (its
// help was shown, or a usage error said).
std::optional<int> ParseSubcommand(CLI::App& app, int argc, char** argv, const char* name);

// The thresholds as written; why not, for the first that is no threshold.
Expected<std::vector<Threshold>, std::string> ParseThresholds(
    const std::vector<std::string>& texts);

// Whether every threshold the run was judged by held.
bool EveryThresholdHeld(const LoadSummary& s);

}  // namespace zdv::cli
