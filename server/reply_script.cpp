/*
 * Finds the scripted rule that answers a request and builds the action for it. Index files every
 * rule once under a value it requires, or as unanchored; since Candidates sees only what was
 * filed, it has to run after the rules are in place and before the first decision. Decide then
 * takes the candidates in script order, tests each with Matches and hands the first that holds to
 * Act. Rules are referred to by position throughout, so their order must not change after
 * indexing. Deciding changes nothing in the script but the memories of duplicate rules.
 */
#include "server/reply_script.h"

#include <algorithm>
#include <map>

#include "base/read_file.h"
#include "server/request_view.h"

namespace zdv::server {

Expected<ReplyScript, std::string> ReplyScript::Load(const std::string& path,
                                                     const Text8Codec& codec,
                                                     ScriptSettings settings) {
    const auto text = ReadRegularFile(path, kMaxScriptBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    auto parsed = Parse(*text, codec, settings);
    if (!parsed) {
        // Parse sees only the text, so the path is put in front here; a read error above goes back
        // as it came.
        return Unexpected{path + ": " + parsed.error()};
    }
    return parsed;
}

// A rule is anchored by its first required field value, else by its first element that must
// equal a text. A duplicate rule is never skipped: it remembers every request that reaches it.
void ReplyScript::Index() {
    // Fields use number 0 and elements their path id plus 1, so path 0 becomes {"", 1} and cannot
    // collide with a field whose name is empty, {"", 0}.
    std::map<std::pair<std::string, std::size_t>, std::size_t> anchors;  // field name or path id
    const auto anchor = [&](bool field, const std::string& name, std::size_t path) -> Anchor& {
        const auto [at, added] =
            anchors.try_emplace({name, field ? 0 : path + 1}, m_anchors.size());
        if (added) {
            m_anchors.push_back({field, name, path, {}});
        }
        // The reference lasts only until the next anchor is appended, so callers use it within the
        // same statement.
        return m_anchors[at->second];
    };
    for (std::uint32_t i = 0; i < m_rules.size(); ++i) {
        const Rule& rule = m_rules[i];
        const auto equals = std::find_if(rule.elements.begin(), rule.elements.end(),
                                         [](const auto& e) { return e.second.equals.has_value(); });
        const bool byField = !rule.duplicate && !rule.fields.empty();
        const bool byElement = !rule.duplicate && !byField && equals != rule.elements.end();
        if (byField) {
            // Only the first field is the key; Matches still checks the rest. A rule wanting
            // Site=A and Room=7 is filed under Site, value A, and a request with only Site=B never
            // has it as a candidate.
            const auto& [name, value] = rule.fields.front();
            anchor(true, name, 0).rules[value].push_back(i);
        } else if (byElement) {
            anchor(false, {}, equals->first).rules[*equals->second.equals].push_back(i);
        } else {
            m_unanchored.push_back(i);
        }
    }
}

// The rules that may match, in their order: every other one fails on its anchor.
std::vector<std::uint32_t> ReplyScript::Candidates(const RequestView& view) const {
    std::vector<std::uint32_t> rules = m_unanchored;
    const auto add = [&rules](const Anchor& anchor, const std::string& value) {
        if (const auto found = anchor.rules.find(value); found != anchor.rules.end()) {
            rules.insert(rules.end(), found->second.begin(), found->second.end());
        }
    };
    for (const Anchor& anchor : m_anchors) {
        if (!anchor.field) {
            if (const std::string* text = view.PathText(anchor.path)) {
                add(anchor, *text);
            }
        } else if (view.Read()) {
            // A field name may occur more than once in a request, and Matches accepts any
            // occurrence, so each value is looked up.
            for (const auto& [name, value] : view.Read()->fields) {
                if (name == anchor.name) {
                    add(anchor, value);
                }
            }
        }
    }
    // Sorting restores script order, on which "first match decides" rests: unanchored {0, 4} plus
    // an anchored 2 gives {0, 2, 4}. A field repeated with the same value adds its rules twice,
    // hence the unique. Without anchors the list is already ascending.
    if (!m_anchors.empty()) {
        std::sort(rules.begin(), rules.end());
        rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    }
    return rules;
}

bool ReplyScript::Matches(const Rule& rule, std::uint64_t nth, const RequestView& view) const {
    // With `every` at 3, requests 3, 6 and 9 pass; it must not be 0, as it divides.
    bool holds = (!rule.nth || nth == *rule.nth) && (!rule.every || nth % *rule.every == 0);
    const std::optional<Notification>& n = view.Read();
    const bool needsRead = rule.user || rule.type || rule.module || !rule.fields.empty();
    if (holds && needsRead) {
        // A request that could not be read has no notification and fails any rule that needs one.
        holds = n && (!rule.user || n->userName == *rule.user) &&
                (!rule.type || n->alarmType == *rule.type) &&
                (!rule.module || n->moduleName == *rule.module) &&
                std::all_of(rule.fields.begin(), rule.fields.end(), [&n](const auto& want) {
                    return std::any_of(n->fields.begin(), n->fields.end(), [&want](const auto& f) {
                        return f.name == want.first && f.value == want.second;
                    });
                });
    }
    for (std::size_t i = 0; holds && i < rule.elements.size(); ++i) {
        const auto& [path, test] = rule.elements[i];
        const std::string* text = view.PathText(path);
        // A missing element fails its test, and the number is fetched only for tests with bounds.
        holds = text != nullptr &&
                test.Holds(*text, test.Bounded() ? view.PathNumber(path) : std::nullopt);
    }
    if (rule.duplicate) {
        // Remembered whether the rest holds or not: a later copy is a duplicate all the same.
        const std::string* key = view.Field(rule.duplicate->key);
        // A request without the key field is neither remembered nor a match.
        const bool seen = key != nullptr && rule.duplicate->memory->Seen(*key, Clock::now());
        holds = holds && seen;
    }
    return holds;
}

ScriptAction ReplyScript::Act(std::size_t index, std::uint64_t nth, const RequestView& view) const {
    const Rule& rule = m_rules[index];
    ScriptAction action;
    action.rule = index + 1;
    action.fault = rule.fault;
    // Drawn from the seed and the request's number: the same run draws the same values, whichever
    // thread answers which request.
    std::optional<tmpl::Random> random;
    if (rule.random) {
        random.emplace(tmpl::MakeRandom(m_settings.seed, nth));
    }
    if (rule.delay) {
        action.delay = rule.delay->Draw(*random);
    }
    // Without a reply of its own, the rule passes on just its fault and delay.
    if (!rule.reply) {
        return action;
    }
    tmpl::RequestDraw draw;
    draw.seq = nth;
    draw.unixMs = tmpl::UnixMsAt(Clock::now());
    draw.random = random ? &*random : nullptr;
    draw.echo = &view;
    std::string description;
    // The description is rendered before the elements, and all draw from one generator after the
    // delay; another order would change the values a given seed yields.
    rule.reply->description.Render(draw, tmpl::Escape::None, description);
    action.reply.emplace(rule.reply->code, std::move(description));
    for (const auto& [path, text] : rule.reply->elements) {
        ReplyElement& e = action.elements.emplace_back(ReplyElement{path, {}});
        text.Render(draw, tmpl::Escape::None, e.value);
    }
    // Shares the prepared string instead of copying it, and stays null when the reply varies.
    action.built = rule.reply->built;
    return action;
}

std::optional<ScriptAction> ReplyScript::Decide(std::uint64_t nth, std::string_view request8,
                                                const std::optional<Notification>& n) const {
    const RequestView view(request8, n, m_paths, *m_codec);
    for (const std::uint32_t i : Candidates(view)) {
        // The search ends at the first match, so a duplicate rule further down does not remember
        // that request.
        if (Matches(m_rules[i], nth, view)) {
            return Act(i, nth, view);
        }
    }
    return std::nullopt;
}

std::string ReplyScript::ForgottenText() const {
    std::string text;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (const auto& d = m_rules[i].duplicate) {
            // Rules that forgot nothing are listed too, as in "rule 2: 0, rule 5: 17".
            text += (text.empty() ? "" : ", ") + std::string("rule ") + std::to_string(i + 1) +
                    ": " + std::to_string(d->memory->Forgotten());
        }
    }
    return text.empty() ? text : "duplicate keys forgotten (past --max-remembered): " + text + "\n";
}

}  // namespace zdv::server
