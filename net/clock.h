#pragma once

#include <chrono>

namespace zdv {

// The one clock for deadlines and measured times: never jumps with the wall clock.
using Clock = std::chrono::steady_clock;

}  // namespace zdv
