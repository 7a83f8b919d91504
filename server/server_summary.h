#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "measure/latency_histogram.h"

namespace zdv::server {

// Requests by code, faults applied and handling times, for the summary on SIGUSR1 and at exit.
class ServerSummary {
  public:
    void Add(int code, const char* fault, std::chrono::nanoseconds handling);
    std::string Text() const;

  private:
    mutable std::mutex m_mutex;
    std::map<int, std::uint64_t> m_codes;
    std::map<std::string, std::uint64_t> m_faults;
    LatencyHistogram m_handling;
};

}  // namespace zdv::server
