#pragma once

#include <string>

#include "base/expected.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "compose/text8.h"

namespace zdv::cli {

// The plan the options ask for: a single send, a load, a scenario's steps or a recorded session,
// its requests built (composed, read from a file) before anything is sent. Why not, when a file
// or a request cannot be had.
Expected<Plan, std::string> MakePlan(const Options& options, const Text8Codec& codec);

}  // namespace zdv::cli
