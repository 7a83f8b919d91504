#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/outcomes.h"

namespace zdv::cli {

struct Options {
    std::string server;
    int port = 5500;
    std::string user = "<username>";
    std::string password;  // from the environment or standard input, never an argument
    std::string alarmType = "ATM_POS Transaction";
    std::string module = "ATM01";
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> requestFile;  // "-" is standard input
    bool printRequest = false;
    std::optional<int> expectCode;
    int timeoutMs = 10000;
    // Load mode: set when --count or --duration is given.
    std::optional<long> count;
    std::optional<double> durationS;
    int intervalMs = 0;
    int concurrency = 1;
    // Open loop: requests per second in all, spread over the connections, each on a schedule of
    // its own; latency counts from each request's intended start.
    std::optional<double> rate;
    bool json = false;
    std::optional<std::string> histogramFile;  // the latency distribution, .hgrm text

    bool LoadMode() const { return count.has_value() || durationS.has_value(); }
};

struct ParseResult {
    std::optional<Options> options;  // empty: exit with `exitCode` (help, version or an error)
    int exitCode = kExitReported;
};

// Parses the command line; errors are printed to standard error. `passwordInput` is read for
// --password-stdin.
ParseResult ParseOptions(int argc, char** argv, std::FILE* passwordInput);

}  // namespace zdv::cli
