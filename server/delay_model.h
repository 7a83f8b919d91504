#pragma once

#include <chrono>
#include <string>

#include "base/json_read.h"
#include "template/draw.h"

namespace zdv::server {

// How long a rule waits before its answer: a fixed time, or a time drawn for each request from a
// distribution, as a real server's service times spread.
class DelayModel {
  public:
    // `delay_ms` as a script writes it: N, {"uniform": [LOW, HIGH]} or
    // {"lognormal": {"p50": MS, "p99": MS}}; a Fault naming `where` otherwise.
    static DelayModel Read(const json_read::Json& value, const std::string& where);

    // Whether a draw needs random numbers.
    bool Random() const { return m_kind != Kind::Fixed; }
    // One delay in ms, at most kMostMs.
    double DrawMs(tmpl::Random& random) const;
    // The same, as the waiting room takes it.
    std::chrono::milliseconds Draw(tmpl::Random& random) const;

    static constexpr double kMostMs = 600000;

  private:
    enum class Kind { Fixed, Uniform, LogNormal };
    Kind m_kind = Kind::Fixed;
    double m_a = 0, m_b = 0;  // Fixed: a; Uniform: [a, b]; LogNormal: mu and sigma of ln(ms)
};

}  // namespace zdv::server
