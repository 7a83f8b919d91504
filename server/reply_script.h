#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "match/element_check.h"
#include "server/delay_model.h"
#include "server/duplicate_memory.h"
#include "server/fault_mode.h"
#include "server/reply_xml.h"
#include "server/request_check.h"
#include "template/template_text.h"

namespace zdv::server {

class RequestView;

// What a script is read with from the command line.
struct ScriptSettings {
    std::uint64_t seed = 0;              // --seed: the random replies and delays
    std::size_t maxRemembered = 100000;  // --max-remembered: key values per duplicate rule
};

// What a rule does with the request it matched: its own reply, a fault mode, a pause first.
struct ScriptAction {
    std::size_t rule = 0;                              // from 1
    std::optional<std::pair<int, std::string>> reply;  // code and description (8-bit)
    std::vector<ReplyElement> elements;                // the reply's elements beyond those
    std::shared_ptr<const std::string> built;  // the whole reply, when the rule's never changes
    std::optional<FaultMode> fault;
    std::chrono::milliseconds delay{0};
};

// A script is a small file: anything larger is refused unread.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;

// Replies scripted per request: rules tried in order, the first match deciding; a request that
// matches none gets the normal answer. Rules are looked up by the values they require, so a
// script of thousands costs a request little more than one of a few.
class ReplyScript {
  public:
    // Reads the JSON document; an error text that names the rule and key at fault when it is not
    // a valid script.
    static Expected<ReplyScript, std::string> Parse(const std::string& text,
                                                    const Text8Codec& codec,
                                                    ScriptSettings settings = {});
    // The same from a bounded regular file; the error names the path.
    static Expected<ReplyScript, std::string> Load(const std::string& path, const Text8Codec& codec,
                                                   ScriptSettings settings = {});

    // The action for the `nth` request of the run (from 1): its text (8-bit, without the zero
    // byte) and what the check could read of it.
    std::optional<ScriptAction> Decide(std::uint64_t nth, std::string_view request8,
                                       const std::optional<Notification>& n) const;
    std::size_t Rules() const { return m_rules.size(); }
    // Per duplicate rule, the values forgotten to stay within --max-remembered; empty without
    // duplicate rules.
    std::string ForgottenText() const;

  private:
    struct Reply {
        int code = 0;
        tmpl::TemplateText description;
        std::vector<std::pair<std::vector<std::string>, tmpl::TemplateText>> elements;
        std::shared_ptr<const std::string> built;  // built once when nothing in it varies
    };
    struct Duplicate {
        std::string key;  // the custom field's name, 8-bit
        std::unique_ptr<DuplicateMemory> memory;
    };
    struct Rule {
        std::optional<std::uint64_t> nth, every;
        std::optional<std::string> user, type, module;              // 8-bit
        std::vector<std::pair<std::string, std::string>> fields;    // 8-bit
        std::vector<std::pair<std::size_t, ElementTest>> elements;  // path id, test
        std::optional<Duplicate> duplicate;
        std::optional<Reply> reply;
        std::optional<FaultMode> fault;
        std::optional<DelayModel> delay;
        bool random = false;  // its reply or delay draws random numbers
    };
    // Rules that can only match a request with one value of one field or element: found by
    // that value rather than tried in turn.
    struct Anchor {
        bool field = true;
        std::string name;      // the field's name (8-bit)
        std::size_t path = 0;  // the element's path id
        std::unordered_map<std::string, std::vector<std::uint32_t>> rules;
    };

    class Reader;
    void Index();
    std::vector<std::uint32_t> Candidates(const RequestView& view) const;
    bool Matches(const Rule& rule, std::uint64_t nth, const RequestView& view) const;
    ScriptAction Act(std::size_t index, std::uint64_t nth, const RequestView& view) const;

    const Text8Codec* m_codec = nullptr;
    ScriptSettings m_settings;
    std::vector<Rule> m_rules;
    std::vector<ElementPath> m_paths;
    std::vector<Anchor> m_anchors;
    std::vector<std::uint32_t> m_unanchored;
};

}  // namespace zdv::server
