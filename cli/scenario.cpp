#include "cli/scenario.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

#include "base/json_read.h"
#include "base/number_text.h"
#include "base/read_file.h"
#include "cli/outcomes.h"
#include "cli/tap.h"
#include "compose/request_xml.h"
#include "compose/xml_text.h"

namespace zdv::cli {
namespace {

using json_read::Fault;
using json_read::Json;
using json_read::Object;
using json_read::OnlyKeys;
using json_read::Text;
using json_read::Whole;

// A code as the reply carries it: text, or a whole number written as one.
std::string CodeText(const Json& v, const std::string& where) {
    if (v.is_number_integer()) {
        return std::to_string(v.get<long long>());
    }
    if (!v.is_string()) {
        throw Fault{where + " must be a string or a whole number"};
    }
    return v.get<std::string>();
}

std::shared_ptr<const UserPattern> ReadPattern(const Json& d, const std::string& where) {
    OnlyKeys(d, {"regex"}, where);
    const std::string pattern = Text(d.value("regex", Json()), where + " \"regex\"");
    auto compiled = UserPattern::Compile(pattern);
    if (!compiled) {
        throw Fault{where + " \"regex\": " + compiled.error()};
    }
    return std::make_shared<const UserPattern>(std::move(*compiled));
}

Expectation ReadExpect(const Json& e, const std::string& where, const Text8Codec& codec) {
    Object(e, where);
    OnlyKeys(e, {"code", "description"}, where);
    Expectation expect;
    if (e.contains("code")) {
        expect.code = codec.FromDom(CodeText(e["code"], where + " \"code\""));
    }
    if (e.contains("description")) {
        const Json& d = e["description"];
        if (d.is_object()) {
            expect.descriptionRegex = ReadPattern(d, where + " \"description\"");
        } else {
            expect.description = codec.FromDom(Text(d, where + " \"description\""));
        }
    }
    if (!expect.code && !expect.description && !expect.descriptionRegex) {
        throw Fault{where + R"( needs a "code" or a "description")"};
    }
    return expect;
}

ScenarioStep ReadStep(const Json& s, std::size_t index, const Text8Codec& codec) {
    std::string where = "step " + std::to_string(index + 1);
    Object(s, where);
    if (s.contains("name") && s["name"].is_string()) {
        where += " \"" + s["name"].get<std::string>() + "\"";
    }
    OnlyKeys(s,
             {"name", "user", "password_env", "alarm_type", "module", "fields", "request", "expect",
              "pause_ms"},
             where);
    ScenarioStep step;
    if (!s.contains("name")) {
        throw Fault{where + " needs a \"name\""};
    }
    step.name = Text(s["name"], where + " \"name\"");
    if (!s.contains("expect")) {
        throw Fault{where + " needs an \"expect\""};
    }
    step.expect = ReadExpect(s["expect"], where + " \"expect\"", codec);
    const auto text8 = [&](const char* key) {
        return codec.FromDom(Text(s[key], where + " \"" + key + "\""));
    };
    Notification& n = step.notification;
    if (s.contains("user"))
        n.userName = text8("user");
    if (s.contains("alarm_type"))
        n.alarmType = text8("alarm_type");
    if (s.contains("module"))
        n.moduleName = text8("module");
    if (s.contains("password_env")) {
        const std::string name = Text(s["password_env"], where + " \"password_env\"");
        const char* password = std::getenv(name.c_str());
        if (password == nullptr) {
            throw Fault{where + " \"password_env\": " + name + " is not set"};
        }
        n.password = password;
    }
    if (s.contains("fields")) {
        const Json& fields = s["fields"];
        if (!fields.is_array()) {
            throw Fault{where + " \"fields\" must be an array of [name, value] pairs"};
        }
        for (const Json& pair : fields) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                throw Fault{where + " \"fields\" must be an array of [name, value] pairs"};
            }
            n.fields.push_back({codec.FromDom(pair[0].get<std::string>()),
                                codec.FromDom(pair[1].get<std::string>())});
        }
    }
    if (s.contains("request")) {
        step.request = text8("request");
    }
    if (s.contains("pause_ms")) {
        step.pauseMs = static_cast<int>(Whole(s["pause_ms"], where + " \"pause_ms\"", 0, 3600000));
    }
    return step;
}

// Seconds to the microsecond: a step on loopback takes well under a millisecond.
std::string Seconds(double s) {
    return Decimal(s, 6);
}

double RoundedSeconds(double ms) {
    return std::round(ms * 1000) / 1'000'000;
}

}  // namespace

Expected<Scenario, std::string> ParseScenario(const std::string& text, const Text8Codec& codec) {
    return json_read::ReadJson<Scenario>(text, "not a JSON scenario", [&codec](const Json& doc) {
        Object(doc, "the scenario");
        OnlyKeys(doc, {"server", "port", "steps"}, "the scenario");
        Scenario scenario;
        if (doc.contains("server")) {
            scenario.server = Text(doc["server"], "the scenario's \"server\"");
        }
        if (doc.contains("port")) {
            scenario.port =
                static_cast<int>(Whole(doc["port"], "the scenario's \"port\"", 1, 65535));
        }
        if (!doc.contains("steps") || !doc["steps"].is_array() || doc["steps"].empty()) {
            throw Fault{"the scenario needs \"steps\", an array of at least one step"};
        }
        for (std::size_t i = 0; i < doc["steps"].size(); ++i) {
            scenario.steps.push_back(ReadStep(doc["steps"][i], i, codec));
        }
        return scenario;
    });
}

Expected<Scenario, std::string> LoadScenario(const std::string& path, const Text8Codec& codec) {
    constexpr std::size_t kMostBytes = std::size_t{16} << 20;
    const auto text = ReadRegularFile(path, kMostBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    auto parsed = ParseScenario(*text, codec);
    if (!parsed) {
        return Unexpected{path + ": " + parsed.error()};
    }
    return parsed;
}

std::string JunitXml(const std::string& suite, const std::vector<StepOutcome>& outcomes,
                     const JunitRun& run) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("testsuite");
    std::size_t failures = 0;
    double total = 0;
    for (const StepOutcome& o : outcomes) {
        failures += o.passed ? 0 : 1;
        total += RoundedSeconds(o.ms);
    }
    const std::string suiteName = XmlCharacters(suite);
    root.append_attribute("name") = suiteName.c_str();
    root.append_attribute("tests") = static_cast<unsigned long long>(outcomes.size());
    root.append_attribute("failures") = static_cast<unsigned long long>(failures);
    root.append_attribute("errors") = 0;
    root.append_attribute("time") = Seconds(total).c_str();
    root.append_attribute("timestamp") = run.timestamp.c_str();
    root.append_attribute("hostname") = XmlCharacters(run.hostname).c_str();
    for (const StepOutcome& o : outcomes) {
        pugi::xml_node test = root.append_child("testcase");
        test.append_attribute("name") = XmlCharacters(o.name).c_str();
        test.append_attribute("classname") = suiteName.c_str();
        test.append_attribute("time") = Seconds(RoundedSeconds(o.ms)).c_str();
        if (!o.passed) {
            pugi::xml_node failure = test.append_child("failure");
            const std::string message =
                XmlCharacters("expected " + o.expected + ", got " + o.got);
            failure.append_attribute("message") = message.c_str();
            failure.text().set(XmlCharacters("expected: " + o.expected + "\ngot: " + o.got).c_str());
        }
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace zdv::cli
