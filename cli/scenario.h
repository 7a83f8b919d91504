#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "compose/notification.h"
#include "compose/text8.h"
#include "cli/plan.h"

namespace zdv::cli {

struct ScenarioStep {
    std::string name;                    // UTF-8, as the file has it
    Notification notification;           // composed unless `request` is given
    std::optional<std::string> request;  // a raw request text, 8-bit
    Expectation expect;
    int pauseMs = 0;  // after the step
};

// A file of steps run in order against one server, each with what it expects back.
struct Scenario {
    std::optional<std::string> server;
    std::optional<int> port;
    std::vector<ScenarioStep> steps;
};

// Reads the JSON document: an unknown key or a wrong type is refused, naming the step and the
// key; a step's password comes from the environment variable its password_env names.
Expected<Scenario, std::string> ParseScenario(const std::string& text, const Text8Codec& codec);
Expected<Scenario, std::string> LoadScenario(const std::string& path, const Text8Codec& codec);

struct StepOutcome {
    std::string name;
    bool passed = false;
    std::string expected;  // what it expected, in words (UTF-8)
    std::string got;       // what came back, in words (UTF-8)
    double ms = 0;
};

// Where and when a run took place, as JUnit's readers show it.
struct JunitRun {
    std::string timestamp;  // "2026-12-17T06:11:15", UTC, as the JUnit schema writes it
    std::string hostname;
};

// JUnit XML: one testsuite, a testcase per step, a failure with what was expected and what came.
// Times are in seconds; the suite's is the sum of its cases'. Characters XML forbids become
// U+FFFD.
std::string JunitXml(const std::string& suite, const std::vector<StepOutcome>& outcomes,
                     const JunitRun& run);

}  // namespace zdv::cli
