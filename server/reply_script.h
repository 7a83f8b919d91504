#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "server/fault_mode.h"
#include "server/request_check.h"

namespace zdv::server {

// What a rule does with the request it matches: its own reply, a fault mode, a pause first.
struct ScriptAction {
    std::optional<std::pair<int, std::string>> reply;  // code and description (8-bit)
    std::optional<FaultMode> fault;
    int delayMs = 0;
};

// A script is a small file: anything larger is refused unread.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;

// Replies scripted per request: rules tried in order, the first match deciding; a request that
// matches none gets the normal answer.
class ReplyScript {
  public:
    // Reads the JSON document; an error text that names the fault when it is not a valid script.
    static Expected<ReplyScript, std::string> Parse(const std::string& text,
                                                    const Text8Codec& codec);
    // The same from a bounded regular file; the error names the path.
    static Expected<ReplyScript, std::string> Load(const std::string& path,
                                                   const Text8Codec& codec);

    // The action for the `nth` request of the run (from 1), given what could be read of it.
    std::optional<ScriptAction> Decide(std::uint64_t nth,
                                       const std::optional<Notification>& n) const;
    std::size_t Rules() const { return m_rules.size(); }

  private:
    struct Rule {
        std::optional<std::uint64_t> nth, every;
        std::optional<std::string> user, type, module;            // 8-bit
        std::vector<std::pair<std::string, std::string>> fields;  // 8-bit
        ScriptAction action;
    };
    static bool Matches(const Rule& rule, std::uint64_t nth, const std::optional<Notification>& n);
    std::vector<Rule> m_rules;
};

}  // namespace zdv::server
