#include "server/reply_script.h"


#include "base/json_read.h"
#include "base/read_file.h"

#include <fstream>
#include <iterator>

namespace zdv::server {
namespace {

using json_read::Fault;
using json_read::Json;
using json_read::Object;
using json_read::OnlyKeys;
using json_read::Text;
using json_read::Whole;

std::string Where(std::size_t rule, const std::string& key) {
    return "rule " + std::to_string(rule + 1) + ": \"" + key + "\"";
}

std::uint64_t Count(const Json& value, const std::string& where) {
    return static_cast<std::uint64_t>(Whole(value, where, 1));
}

int Number(const Json& value, const std::string& where, long low, long high) {
    return static_cast<int>(Whole(value, where, low, high));
}

}  // namespace

Expected<ReplyScript, std::string> ReplyScript::Parse(const std::string& text,
                                                      const Text8Codec& codec) {
    return json_read::ReadJson<ReplyScript>(text, "not a JSON script", [&codec](const Json& doc) {
        OnlyKeys(Object(doc, "the script"), {"rules"}, "the script");
        if (!doc.contains("rules") || !doc["rules"].is_array()) {
            throw Fault{"the script: \"rules\" must be an array"};
        }
        ReplyScript script;
        const auto text8 = [&codec](const Json& v, const std::string& where) {
            return codec.FromDom(Text(v, where));
        };
        for (std::size_t i = 0; i < doc["rules"].size(); ++i) {
            const Json& r = Object(doc["rules"][i], "rule " + std::to_string(i + 1));
            OnlyKeys(r, {"match", "reply", "fault", "delay_ms"}, "rule " + std::to_string(i + 1));
            Rule rule;
            if (r.contains("match")) {
                const Json& m = Object(r["match"], Where(i, "match"));
                OnlyKeys(m, {"nth", "every", "user", "type", "module", "field"}, Where(i, "match"));
                if (m.contains("nth"))
                    rule.nth = Count(m["nth"], Where(i, "nth"));
                if (m.contains("every"))
                    rule.every = Count(m["every"], Where(i, "every"));
                if (m.contains("user"))
                    rule.user = text8(m["user"], Where(i, "user"));
                if (m.contains("type"))
                    rule.type = text8(m["type"], Where(i, "type"));
                if (m.contains("module"))
                    rule.module = text8(m["module"], Where(i, "module"));
                if (m.contains("field")) {
                    for (const auto& [name, value] :
                         Object(m["field"], Where(i, "field")).items()) {
                        rule.fields.emplace_back(codec.FromDom(name),
                                                 text8(value, Where(i, "field") + " " + name));
                    }
                }
            }
            if (r.contains("reply")) {
                const Json& reply = Object(r["reply"], Where(i, "reply"));
                OnlyKeys(reply, {"code", "description"}, Where(i, "reply"));
                if (!reply.contains("code")) {
                    throw Fault{Where(i, "reply") + " needs a \"code\""};
                }
                rule.action.reply = {
                    Number(reply["code"], Where(i, "code"), -2147483647L, 2147483647L),
                    reply.contains("description")
                        ? text8(reply["description"], Where(i, "description"))
                        : std::string()};
            }
            if (r.contains("fault")) {
                const std::string name = Text(r["fault"], Where(i, "fault"));
                rule.action.fault = ParseFaultMode(name);
                if (!rule.action.fault) {
                    throw Fault{Where(i, "fault") + ": unknown fault \"" + name + "\""};
                }
            }
            if (r.contains("delay_ms")) {
                rule.action.delayMs = Number(r["delay_ms"], Where(i, "delay_ms"), 0, 600000);
            }
            if (!rule.action.reply && !rule.action.fault && !r.contains("delay_ms")) {
                throw Fault{"rule " + std::to_string(i + 1) +
                                  R"(: needs a "reply", a "fault" or a "delay_ms")"};
            }
            script.m_rules.push_back(std::move(rule));
        }
        return script;
    });
}

Expected<ReplyScript, std::string> ReplyScript::Load(const std::string& path,
                                                     const Text8Codec& codec) {
    const auto text = ReadRegularFile(path, kMaxScriptBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    auto parsed = Parse(*text, codec);
    if (!parsed) {
        return Unexpected{path + ": " + parsed.error()};
    }
    return parsed;
}

bool ReplyScript::Matches(const Rule& rule, std::uint64_t nth,
                          const std::optional<Notification>& n) {
    if (rule.nth && nth != *rule.nth)
        return false;
    if (rule.every && nth % *rule.every != 0)
        return false;
    const bool needsFields = rule.user || rule.type || rule.module || !rule.fields.empty();
    if (!needsFields)
        return true;
    if (!n)
        return false;
    if (rule.user && n->userName != *rule.user)
        return false;
    if (rule.type && n->alarmType != *rule.type)
        return false;
    if (rule.module && n->moduleName != *rule.module)
        return false;
    for (const auto& [name, value] : rule.fields) {
        bool found = false;
        for (const auto& [cn, cv] : n->fields) {
            if (cn == name && cv == value) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

std::optional<ScriptAction> ReplyScript::Decide(std::uint64_t nth,
                                                const std::optional<Notification>& n) const {
    for (const Rule& rule : m_rules) {
        if (Matches(rule, nth, n)) {
            return rule.action;
        }
    }
    return std::nullopt;
}

}  // namespace zdv::server
