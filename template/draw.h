#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/clock.h"

namespace zdv::tmpl {

class DataFile;
struct Placeholder;

// What a reply echoes of the request it answers ({{field:NAME}}, {{request:PATH}}): the stand-in
// server gives it; a request the client makes has nothing to echo.
class Echo {
  public:
    virtual ~Echo() = default;
    virtual void Append(const Placeholder& p, std::string& out) const = 0;
};

// A virtual user's variables: a scenario's vars, what its steps set and captured.
class Variables {
  public:
    void Set(std::string_view name, std::string value);
    const std::string* Find(std::string_view name) const;

  private:
    std::vector<std::pair<std::string, std::string>> m_values;
};

// The random numbers of one virtual user: reproducible from --seed and its index.
using Random = std::mt19937_64;
Random MakeRandom(std::uint64_t seed, std::uint64_t user);

// The Unix time in ms of a moment of the steady clock: a request's intended start.
std::int64_t UnixMsAt(Clock::time_point when);

// What one request's placeholders are computed from: drawn once per request, so every {{seq}}
// of a request is its number and every {{csv:...}} comes from its row.
struct RequestDraw {
    std::uint64_t seq = 0;
    std::int64_t unixMs = 0;  // the intended start
    const DataFile* data = nullptr;
    std::size_t row = 0;
    Random* random = nullptr;
    const Variables* vars = nullptr;
    const Echo* echo = nullptr;
};

}  // namespace zdv::tmpl
