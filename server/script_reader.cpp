// Reading a reply script: every rule and key checked at start, each fault named by both.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/json_read.h"
#include "compose/protocol.h"
#include "server/reply_script.h"

namespace zdv::server {
namespace {

using json_read::Fault;
using json_read::Json;
using json_read::Object;
using json_read::OnlyKeys;
using json_read::Text;
using json_read::Whole;

// Rules are indexed from 0 but named from 1: index 0 with key "code" gives `rule 1: "code"`.
std::string Where(std::size_t rule, const std::string& key) {
    return "rule " + std::to_string(rule + 1) + ": \"" + key + "\"";
}

// One of these kinds in a reply text sets the rule's `random` flag; others, such as Field and
// Request, leave it as it was.
bool RandomKind(tmpl::Kind kind) {
    using tmpl::Kind;
    return kind == Kind::Uuid || kind == Kind::Int || kind == Kind::Amount || kind == Kind::Pick ||
           kind == Kind::Card;
}

bool XmlNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Narrower than XML itself: ASCII letters, digits, "_", "-" and "." alone, so a prefixed name with
// ":" is refused, and so is a name that starts with a digit.
bool XmlName(std::string_view name) {
    return !name.empty() && XmlNameStart(name[0]) &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return XmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
           });
}

// "ResponseStandard/AuthCode" as the names a reply element is put under.
std::vector<std::string> ReplyPath(const std::string& text, const std::string& where) {
    std::vector<std::string> names;
    // With `<=` an empty last name is still seen. For "A/" the first pass takes "A" and sets `at`
    // to 2, which equals the size, so a second pass takes "" and the path is refused. For "A" the
    // first pass also leaves `at` at 2, past the size of 1, and the loop ends. An empty path fails
    // in its first pass.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        names.push_back(text.substr(at, slash - at));
        if (!XmlName(names.back())) {
            std::string why = where;
            why += " \"" + text +
                   R"(": a reply element's path is element names with "/" between them)";
            throw Fault{why};
        }
        at = slash + 1;
    }
    // These two elements are filled from the reply's own keys, so naming them here as well would
    // give them two sources. Just the exact two-name paths are refused; other names under the same
    // parent pass.
    const bool standard = names.size() == 2 && names[0] == element::kResponseStandard;
    if (standard && (names[1] == element::kCode || names[1] == element::kDescription)) {
        throw Fault{where + " \"" + text +
                    R"(": give the reply's "code" and "description" instead)"};
    }
    return names;
}

}  // namespace

// Fills the script it refers to, one rule at a time, and turns element paths into indexes into the
// script's path list. The map from path text to index is needed while reading alone and goes away
// with the reader; the rules keep the numbers.
class ReplyScript::Reader {
  public:
    Reader(ReplyScript& script, const Text8Codec& codec) : m_script(script), m_codec(codec) {}

    // Reads each part into a local rule and appends it at the end, so a rule with a fault in it is
    // never added. Rules are kept in the order of the calls, which matters because the first match
    // decides.
    void ReadRule(const Json& r, std::size_t i) {
        const std::string name = "rule " + std::to_string(i + 1);
        OnlyKeys(Object(r, name), {"match", "reply", "fault", "delay_ms"}, name);
        Rule rule;
        if (r.contains("match")) {
            ReadMatch(r["match"], i, rule);
        }
        if (r.contains("reply")) {
            // Passes the rule's flag by reference: a random placeholder in the description or in
            // an element's text sets it.
            rule.reply = ReadReply(r["reply"], i, rule.random);
        }
        if (r.contains("fault")) {
            const std::string fault = Text(r["fault"], Where(i, "fault"));
            rule.fault = ParseFaultMode(fault);
            if (!rule.fault) {
                throw Fault{Where(i, "fault") + ": unknown fault \"" + fault + "\""};
            }
        }
        if (r.contains("delay_ms")) {
            rule.delay = DelayModel::Read(r["delay_ms"], Where(i, "delay_ms"));
            // The flag is joined, not overwritten, since the reply may have set it already; a
            // fixed delay must not clear it.
            rule.random = rule.random || rule.delay->Random();
        }
        // A "match" alone would pick requests without saying what to do with them.
        if (!rule.reply && !rule.fault && !rule.delay) {
            throw Fault{name + R"(: needs a "reply", a "fault" or a "delay_ms")"};
        }
        m_script.m_rules.push_back(std::move(rule));
    }

  private:
    std::string Text8(const Json& v, const std::string& where) const {
        return m_codec.FromDom(Text(v, where));
    }

    // One id per distinct path, however many rules and replies name it.
    std::size_t PathId(ElementPath path) {
        // The size before insertion is the index the new path will have: with two paths stored, a
        // third distinct one gets id 2, and naming it again finds 2 without adding. The key is
        // taken from the path before the path is moved into the list. Ids stay valid because paths
        // are only appended.
        auto& paths = m_script.m_paths;
        const auto [at, added] = m_pathIds.try_emplace(path.Text(), paths.size());
        if (added) {
            paths.push_back(std::move(path));
        }
        return at->second;
    }

    // Conditions not given stay unset in the rule. Names and values to be compared with the
    // notification are turned into 8-bit text here, once, so that matching need not convert them
    // for each request.
    void ReadMatch(const Json& match, std::size_t i, Rule& rule) {
        const Json& m = Object(match, Where(i, "match"));
        OnlyKeys(m, {"nth", "every", "user", "type", "module", "field", "elements", "duplicate"},
                 Where(i, "match"));
        // The count starts at 1, so the value is positive when it is cast to unsigned.
        if (m.contains("nth"))
            rule.nth = static_cast<std::uint64_t>(Whole(m["nth"], Where(i, "nth"), 1));
        if (m.contains("every"))
            rule.every = static_cast<std::uint64_t>(Whole(m["every"], Where(i, "every"), 1));
        if (m.contains("user"))
            rule.user = Text8(m["user"], Where(i, "user"));
        if (m.contains("type"))
            rule.type = Text8(m["type"], Where(i, "type"));
        if (m.contains("module"))
            rule.module = Text8(m["module"], Where(i, "module"));
        if (m.contains("field")) {
            for (const auto& [name, value] : Object(m["field"], Where(i, "field")).items()) {
                // JSON text is UTF-8 while the notification's fields are 8-bit, so the name needs
                // converting as much as the value; unconverted, a name with a non-ASCII letter
                // would not compare equal.
                rule.fields.emplace_back(m_codec.FromDom(name),
                                         Text8(value, Where(i, "field") + " " + name));
            }
        }
        if (m.contains("elements")) {
            for (ElementCheck& check : ReadElementChecks(m["elements"], Where(i, "elements"))) {
                // The check is split: its path becomes a shared id, so that several rules testing
                // one element cause one lookup per request, and its test stays with the rule.
                rule.elements.emplace_back(PathId(std::move(check.path)), std::move(check.test));
            }
        }
        if (m.contains("duplicate")) {
            rule.duplicate = ReadDuplicate(m["duplicate"], Where(i, "duplicate"));
        }
    }

    Duplicate ReadDuplicate(const Json& value, const std::string& where) const {
        const Json& d = Object(value, where);
        OnlyKeys(d, {"key", "within_s"}, where);
        if (!d.contains("key") || !d.contains("within_s")) {
            throw Fault{where + R"( needs a "key" (a field's name) and "within_s")"};
        }
        const Json& within = d["within_s"];
        // The type is tested first because reading a non-number as a double would throw something
        // other than this message. The upper bound, 366 days or 31,622,400 seconds, also keeps the
        // conversion below in range: in nanoseconds it is about 3.2e16, while 64 signed bits hold
        // about 9.2e18.
        if (!within.is_number() || !(within.get<double>() > 0) ||
            within.get<double>() > 366.0 * 86400) {
            throw Fault{where +
                        ": \"within_s\" must be a number of seconds above 0, at most a year"};
        }
        // Going through a double keeps fractions of a second: 0.5 becomes half a second, not 0.
        const auto window = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(within.get<double>()));
        // Each rule with a "duplicate" gets a memory of its own, so a value seen by one rule does
        // not count as seen by another.
        return {Text8(d["key"], where + " key"),
                std::make_unique<DuplicateMemory>(window, m_script.m_settings.maxRemembered)};
    }

    // A reply text's placeholders: the generated ones and the request's echoes; never the
    // server's environment, a data file or a scenario's variables.
    tmpl::TemplateText ReplyText(const Json& value, const std::string& where, bool& random) {
        // The template is parsed from 8-bit text, so its literal parts need no conversion when the
        // reply is rendered.
        const std::string text8 = Text8(value, where);
        auto parsed = tmpl::TemplateText::Parse(text8);
        if (!parsed) {
            throw Fault{where + ": " + parsed.error().why};
        }
        parsed->ForEach([&](tmpl::Placeholder& p) {
            using tmpl::Kind;
            if (p.kind == Kind::Env || p.kind == Kind::Csv || p.kind == Kind::Var) {
                throw Fault{where + ": " + p.written +
                            " has no place in a reply: a reply takes seq, now, uuid, int, amount, "
                            "pick, card, field and request (never the server's environment)"};
            }
            if (p.kind == Kind::Request) {
                // The placeholder's name was made 8-bit with the rest of the text, but paths are
                // parsed from UTF-8, so it is converted back first.
                auto path = ElementPath::Parse(m_codec.ToDom(p.name));
                if (!path) {
                    throw Fault{where + ": " + p.written + ": " + path.error()};
                }
                // The id goes into `column`, where RequestView::Append looks for it; the path text
                // is not parsed again when a reply is made.
                p.column = PathId(std::move(*path));
            }
            random = random || RandomKind(p.kind);
        });
        return std::move(*parsed);
    }

    // A reply without placeholders is the same for every request: built at start.
    std::shared_ptr<const std::string> BuiltOnce(const Reply& r) const {
        // One text that depends on the request or on a draw is enough to make the whole reply
        // unfit for building ahead; null then tells that it has to be built per request.
        const bool fixed =
            r.description.Fixed() && std::all_of(r.elements.begin(), r.elements.end(),
                                                 [](const auto& e) { return e.second.Fixed(); });
        if (!fixed) {
            return nullptr;
        }
        // An empty draw will do, because no text that reaches this point has a placeholder to fill
        // from it.
        const tmpl::RequestDraw none;
        std::string description;
        r.description.Render(none, tmpl::Escape::None, description);
        std::vector<ReplyElement> elements;
        for (const auto& [path, text] : r.elements) {
            // `emplace_back` returns the new element, so the text is rendered straight into its
            // value.
            text.Render(none, tmpl::Escape::None,
                        elements.emplace_back(ReplyElement{path, {}}).value);
        }
        return std::make_shared<const std::string>(
            BuildReply(r.code, description, elements, m_codec));
    }

    Reply ReadReply(const Json& value, std::size_t i, bool& random) {
        const Json& reply = Object(value, Where(i, "reply"));
        OnlyKeys(reply, {"code", "description", "elements"}, Where(i, "reply"));
        if (!reply.contains("code")) {
            throw Fault{Where(i, "reply") + " needs a \"code\""};
        }
        Reply r;
        // The range leaves out the lowest 32-bit value, -2147483648; whatever passes fits the cast
        // to int.
        r.code =
            static_cast<int>(Whole(reply["code"], Where(i, "code"), -2147483647LL, 2147483647LL));
        // A missing description is read as an empty text, so it takes the same way as a given one
        // and counts as fixed.
        r.description = ReplyText(reply.contains("description") ? reply["description"] : Json(""),
                                  Where(i, "description"), random);
        if (reply.contains("elements")) {
            std::vector<ReplyElement> empty;
            for (const auto& [path, text] :
                 Object(reply["elements"], Where(i, "elements")).items()) {
                const std::string where = Where(i, "elements") + " \"" + path + "\"";
                std::vector<std::string> names = ReplyPath(path, Where(i, "elements"));
                // The names are copied here and moved on the next line; the other order would
                // leave this list with moved-from names.
                empty.push_back({names, {}});
                r.elements.emplace_back(std::move(names), ReplyText(text, where, random));
            }
            // Texts are cut to fit; the elements themselves must.
            if (BuildReply(r.code, "", empty, m_codec).size() > REPLY_BUFFER_SIZE) {
                throw Fault{Where(i, "elements") + ": the reply's elements alone take more than " +
                            std::to_string(REPLY_BUFFER_SIZE) + " bytes"};
            }
        }
        // Has to come last, since it renders the code, description and elements set above.
        r.built = BuiltOnce(r);
        return r;
    }

    ReplyScript& m_script;
    const Text8Codec& m_codec;
    std::unordered_map<std::string, std::size_t> m_pathIds;
};

Expected<ReplyScript, std::string> ReplyScript::Parse(const std::string& text,
                                                      const Text8Codec& codec,
                                                      ScriptSettings settings) {
    return json_read::ReadJson<ReplyScript>(text, "not a JSON script", [&](const Json& doc) {
        OnlyKeys(Object(doc, "the script"), {"rules"}, "the script");
        if (!doc.contains("rules") || !doc["rules"].is_array()) {
            throw Fault{"the script: \"rules\" must be an array"};
        }
        ReplyScript script;
        // The script keeps the codec's address, not a copy, so the codec must outlive it.
        script.m_codec = &codec;
        // Set before any rule is read, because ReadDuplicate takes the memory's size from these
        // settings.
        script.m_settings = settings;
        Reader reader(script, codec);
        for (std::size_t i = 0; i < doc["rules"].size(); ++i) {
            reader.ReadRule(doc["rules"][i], i);
        }
        script.Index();
        return script;
    });
}

}  // namespace zdv::server
