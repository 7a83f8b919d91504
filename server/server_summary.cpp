#include "server/server_summary.h"

#include <cstdio>

#include "server/request_check.h"

namespace zdv::server {

void ServerSummary::Add(int code, const char* fault, std::chrono::nanoseconds handling) {
    const std::lock_guard lock(m_mutex);
    ++m_codes[code];
    if (fault != nullptr) {
        ++m_faults[fault];
    }
    m_handling.Add(handling);
}

std::string ServerSummary::Text() const {
    const std::lock_guard lock(m_mutex);
    std::uint64_t total = 0;
    std::string codes;
    for (const auto& [code, n] : m_codes) {
        total += n;
        const std::string meaning = IsServerCode(code) ? DescribeCode(code) : "scripted";
        codes += "  " + std::to_string(code) + "  " + meaning + ": " + std::to_string(n) + "\n";
    }
    std::string faults;
    for (const auto& [name, n] : m_faults) {
        faults += (faults.empty() ? "" : ", ") + name + " " + std::to_string(n);
    }
    char times[160];
    std::snprintf(times, sizeof times, "p50 %.3f  p90 %.3f  p99 %.3f  max %.3f",
                  m_handling.QuantileMs(0.5), m_handling.QuantileMs(0.9),
                  m_handling.QuantileMs(0.99), m_handling.MaxMs());
    return "requests: " + std::to_string(total) + "\n" + codes +
           "faults applied: " + (faults.empty() ? "none" : faults) + "\n" +
           "handling ms: " + times + "\n";
}

}  // namespace zdv::server
