/*
 * Gives subcommands one way to turn bad input into an exit status or an error text. Parse failures
 * are worded and printed here, while a bad threshold goes back to the caller as text.
 */
#include "cli/subcommand.h"

#include <algorithm>
#include <iostream>

#include "cli/outcomes.h"
#include "usage/usage_error.h"

namespace zdv::cli {

int SubcommandUsageError(const std::string& message) {
    std::cerr << "error: " << message << "\n";
    return kExitUsage;
}

std::optional<int> ParseSubcommand(CLI::App& app, int argc, char** argv, const char* name) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Caught ahead of ParseError, its base class in CLI11: in the other order a request for
        // help would be reported as a usage error.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return SubcommandUsageError(usage::Describe(app, e, argc, argv) + " (see " + name +
                                    " --help)");
    }
    return std::nullopt;
}

Expected<std::vector<Threshold>, std::string> ParseThresholds(
    const std::vector<std::string>& texts) {
    std::vector<Threshold> thresholds;
    thresholds.reserve(texts.size());
    for (const std::string& text : texts) {
        auto threshold = ParseThreshold(text);
        if (!threshold) {
            return Unexpected{threshold.error()};
        }
        thresholds.push_back(std::move(*threshold));
    }
    return thresholds;
}

// With no thresholds this is true, so a run that was given none passes.
bool EveryThresholdHeld(const LoadSummary& s) {
    return std::all_of(s.thresholds.begin(), s.thresholds.end(),
                       [](const ThresholdResult& t) { return t.held; });
}

}  // namespace zdv::cli
