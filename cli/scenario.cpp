/*
 * Reads a scenario from JSON into planned steps, and writes the outcomes of such steps as a JUnit
 * report. LoadScenario bounds the file and names it in parse errors; ParseScenario checks the top
 * level, tells a StepReader the starting variables and then passes it the steps in order. That
 * order matters, because the reader's set of known variables grows with each "set" and "capture"
 * and the templates are read against it. Refusals are thrown as Fault from any depth inside the
 * callback given to ReadJson. JunitXml stands apart and works from finished outcomes alone.
 */
#include "cli/scenario.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <set>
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
    // Both 200 and "200" give the text 200. A number written 2.0 is floating point to the JSON
    // library and is refused below.
    if (v.is_number_integer()) {
        return std::to_string(v.get<long long>());
    }
    if (!v.is_string()) {
        throw Fault{where + " must be a string or a whole number"};
    }
    return v.get<std::string>();
}

std::shared_ptr<const UserPattern> CompilePattern(const Json& text, const std::string& where) {
    auto compiled = UserPattern::Compile(Text(text, where));
    if (!compiled) {
        throw Fault{where + ": " + compiled.error()};
    }
    // Shared and const, so that copies of a step can hold the same compiled pattern instead of
    // compiling it again.
    return std::make_shared<const UserPattern>(std::move(*compiled));
}

std::shared_ptr<const UserPattern> ReadPattern(const Json& d, const std::string& where) {
    OnlyKeys(d, {"regex"}, where);
    // A missing "regex" yields null here, which goes through the same text check as a value of the
    // wrong type.
    return CompilePattern(d.value("regex", Json()), where + " \"regex\"");
}

// Builds what a reply is held to. The four keys are optional one by one, but at least one must end
// up demanding something.
Expectation ReadExpect(const Json& e, const std::string& where, const Text8Codec& codec) {
    Object(e, where);
    OnlyKeys(e, {"code", "description", "elements", "max_ms"}, where);
    Expectation expect;
    if (e.contains("code")) {
        expect.code = codec.FromDom(CodeText(e["code"], where + " \"code\""));
    }
    if (e.contains("description")) {
        const Json& d = e["description"];
        // The JSON type picks the meaning: an object holds a pattern, anything else must be the
        // description's text itself.
        if (d.is_object()) {
            expect.descriptionRegex = ReadPattern(d, where + " \"description\"");
        } else {
            expect.description = codec.FromDom(Text(d, where + " \"description\""));
        }
    }
    if (e.contains("elements")) {
        expect.elements = ReadElementChecks(e["elements"], where + " \"elements\"");
    }
    if (e.contains("max_ms")) {
        const Json& m = e["max_ms"];
        // The longest latency a histogram holds; an infinite bound (1e400) would hold nothing.
        if (!m.is_number() || !(m.get<double>() > 0) || !(m.get<double>() <= 3.6e6)) {
            throw Fault{where +
                        " \"max_ms\" must be a number of milliseconds above 0, at most "
                        "3600000"};
        }
        expect.maxMs = m.get<double>();
    }
    // Tests what was read, not which keys were present, so an "elements" that yields no checks
    // does not count as an expectation.
    if (!expect.code && !expect.description && !expect.descriptionRegex &&
        expect.elements.empty() && !expect.maxMs) {
        throw Fault{where + R"( needs a "code", a "description", "elements" or "max_ms")"};
    }
    return expect;
}

// Unwraps a value or throws its error as a Fault, so that calls returning Expected can stand
// inside larger expressions here.
template <typename T>
T Or(Expected<T, std::string> value) {
    if (!value) {
        throw Fault{value.error()};
    }
    return std::move(*value);
}

// Reads the steps' placeholders against the variables set so far, and adds those each sets.
class StepReader {
  public:
    StepReader(const Text8Codec& codec, TemplateScope scope)
        : m_codec(codec), m_scope(std::move(scope)) {
        // Replaces whatever variables the caller's scope pointed at; from here on each template
        // read sees the current contents of m_vars.
        m_scope.vars = &m_vars;
    }
    StepReader(const StepReader&) = delete;  // the scope points at this reader's own variables
    StepReader& operator=(const StepReader&) = delete;

    // Makes a variable usable from the first step on. ParseScenario calls it before any step is
    // read.
    void Known(const std::string& name) { m_vars.insert(name); }

    // Reads one step in an order that decides which variables it may use: its "set" comes before
    // the request, its "capture" after it.
    PlannedCycle Read(const Json& s, std::size_t index) {
        std::string where = "step " + std::to_string(index + 1);
        Object(s, where);
        // Later refusals then read like: step 1 "login" "expect" needs something. A name that is
        // absent or no string is left to the checks below, under the bare step number.
        if (s.contains("name") && s["name"].is_string()) {
            where += " \"" + s["name"].get<std::string>() + "\"";
        }
        OnlyKeys(s,
                 {"name", "user", "password_env", "alarm_type", "module", "fields", "request",
                  "expect", "pause_ms", "set", "capture"},
                 where);
        // Done before the lookups that follow, because reading an absent key of a const JSON
        // object with [] is not allowed.
        for (const char* needed : {"name", "expect"}) {
            if (!s.contains(needed)) {
                throw Fault{where + " needs " + (needed[0] == 'e' ? "an" : "a") + " \"" + needed +
                            "\""};
            }
        }
        PlannedCycle step;
        step.name = Text(s["name"], where + " \"name\"");
        step.expect = ReadExpect(s["expect"], where + " \"expect\"", m_codec);
        if (s.contains("pause_ms")) {
            // At most an hour in milliseconds, so the cast to int cannot overflow.
            step.pauseAfterMs =
                static_cast<int>(Whole(s["pause_ms"], where + " \"pause_ms\"", 0, 3600000));
        }
        // Must precede the request, which may use the variables this adds.
        if (s.contains("set")) {
            ReadSet(s["set"], where + " \"set\"", step);
        }
        step.request = s.contains("request") ? ReadRaw(s, where) : ReadForm(s, where);
        // The values come from this step's reply, so the names are added once its own request has
        // been read and serve the steps after it.
        if (s.contains("capture")) {
            ReadCaptures(s["capture"], where + " \"capture\"", step);
        }
        return step;
    }

  private:
    std::string Text8(const Json& s, const char* key, const std::string& where) const {
        // The key must be present: the callers test contains first or, for a raw request, have
        // already done so.
        return m_codec.FromDom(Text(s[key], where + " \"" + key + "\""));
    }

    // Reads the values as templates, 8-bit like the rest of the request, and keeps them in the
    // step under their names.
    void ReadSet(const Json& set, const std::string& where, PlannedCycle& step) {
        Object(set, where);
        for (const auto& [name, value] : set.items()) {
            std::string at = where;
            at += " \"" + name + "\"";
            step.set.emplace_back(name,
                                  Or(ReadTemplate(m_codec.FromDom(Text(value, at)), at, m_scope)));
        }
        // Names are added after the whole set has been read, so a value cannot lean on a name that
        // the same "set" introduces. One from an earlier step may be used, even if it is being set
        // anew.
        for (const auto& [name, value] : step.set) {
            m_vars.insert(name);
        }
    }

    // Each capture needs a "path", which is parsed here so that a bad one is refused before
    // anything is sent; the "regex" may be left out.
    void ReadCaptures(const Json& capture, const std::string& where, PlannedCycle& step) {
        Object(capture, where);
        for (const auto& [name, c] : capture.items()) {
            std::string at = where;
            at += " \"" + name + "\"";
            Object(c, at);
            OnlyKeys(c, {"path", "regex"}, at);
            Capture taken{
                name,
                Or(ElementPath::Parse(Text(json_read::Member(c, "path", at), at + " \"path\""))),
                nullptr};
            // Without a "regex" the pointer stays null.
            if (c.contains("regex")) {
                taken.regex = CompilePattern(c["regex"], at + " \"regex\"");
            }
            step.captures.push_back(std::move(taken));
        }
        for (const Capture& c : step.captures) {
            m_vars.insert(c.name);  // for the steps after this one
        }
    }

    tmpl::RequestTemplate ReadRaw(const Json& s, const std::string& where) const {
        // A raw request is complete by itself, so a composing key beside it is refused instead of
        // being silently ignored.
        for (const char* form : {"user", "password_env", "alarm_type", "module", "fields"}) {
            if (s.contains(form)) {
                throw Fault{where + R"( has a "request": ")" + form +
                            "\" goes with a composed one"};
            }
        }
        return Or(RawTemplate(Text8(s, "request", where), where + " \"request\"", m_scope));
    }

    // Composes a request from its parts. Those left out keep the defaults of Notification, and the
    // result is read as a template against the same scope as a raw one.
    tmpl::RequestTemplate ReadForm(const Json& s, const std::string& where) const {
        Notification n;
        if (s.contains("user"))
            n.userName = Text8(s, "user", where);
        if (s.contains("alarm_type"))
            n.alarmType = Text8(s, "alarm_type", where);
        if (s.contains("module"))
            n.moduleName = Text8(s, "module", where);
        if (s.contains("password_env")) {
            const std::string name = Text(s["password_env"], where + " \"password_env\"");
            // The scenario names an environment variable rather than holding the password. An
            // unset variable is refused, one set to the empty text is taken; the bytes are used as
            // they are, without the codec.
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
            // Pairs rather than an object, so the order is kept and a name may come twice:
            // [["a","1"],["a","2"]] gives two fields.
            for (const Json& pair : fields) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                    !pair[1].is_string()) {
                    throw Fault{where + " \"fields\" must be an array of [name, value] pairs"};
                }
                n.fields.push_back({m_codec.FromDom(pair[0].get<std::string>()),
                                    m_codec.FromDom(pair[1].get<std::string>())});
            }
        }
        // Tells FormTemplate what to call each part, so that its errors point at the step and key
        // in the scenario.
        const FormNames names{where + " \"user\"", where + " \"alarm_type\"", where + " \"module\"",
                              where + " \"fields\" "};
        return Or(FormTemplate(n, names, m_scope, m_codec));
    }

    const Text8Codec& m_codec;
    TemplateScope m_scope;
    // Also reached through m_scope.vars, so a name inserted here counts for the next template
    // read.
    std::set<std::string> m_vars;
};

// Seconds to the microsecond: a step on loopback takes well under a millisecond.
std::string Seconds(double s) {
    return Decimal(s, 6);
}

double RoundedSeconds(double ms) {
    // Milliseconds to whole microseconds, then to seconds: 12.3456 ms becomes 12345.6, rounds to
    // 12346 and gives 0.012346.
    return std::round(ms * 1000) / 1'000'000;
}

}  // namespace

Expected<Scenario, std::string> ParseScenario(const std::string& text, const Text8Codec& codec,
                                              const TemplateScope& scope) {
    return json_read::ReadJson<Scenario>(text, "not a JSON scenario", [&](const Json& doc) {
        Object(doc, "the scenario");
        // Unknown keys are refused, so a misspelt one does not pass unnoticed.
        OnlyKeys(doc, {"server", "port", "tls", "vars", "steps"}, "the scenario");
        Scenario scenario;
        if (doc.contains("server")) {
            scenario.server = Text(doc["server"], "the scenario's \"server\"");
        }
        if (doc.contains("port")) {
            scenario.port =
                static_cast<int>(Whole(doc["port"], "the scenario's \"port\"", 1, 65535));
        }
        if (doc.contains("tls")) {
            scenario.tls = TlsFromJson(doc["tls"], "the scenario's \"tls\"");
        }
        // One reader serves all the steps, since it carries the variables from one to the next.
        StepReader reader(codec, scope);
        if (doc.contains("vars")) {
            Object(doc["vars"], "the scenario's \"vars\"");
            for (const auto& [name, value] : doc["vars"].items()) {
                // The value is kept as plain text: unlike those of a step's "set", it is not read
                // as a template.
                scenario.vars.emplace_back(
                    name, codec.FromDom(Text(value, R"(the scenario's "vars" ")" + name + "\"")));
                reader.Known(name);
            }
        }
        // The tests short-circuit, so "steps" is looked up once it is known to be there. An empty
        // array is refused too.
        if (!doc.contains("steps") || !doc["steps"].is_array() || doc["steps"].empty()) {
            throw Fault{"the scenario needs \"steps\", an array of at least one step"};
        }
        for (std::size_t i = 0; i < doc["steps"].size(); ++i) {
            // The index counts from 0; the reader adds 1 for its messages.
            scenario.steps.push_back(reader.Read(doc["steps"][i], i));
        }
        return scenario;
    });
}

Expected<Scenario, std::string> LoadScenario(const std::string& path, const Text8Codec& codec,
                                             const TemplateScope& scope) {
    // 16 MiB, or 16777216 bytes.
    constexpr std::size_t kMostBytes = std::size_t{16} << 20;
    const auto text = ReadRegularFile(path, kMostBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    auto parsed = ParseScenario(*text, codec, scope);
    if (!parsed) {
        // The path is put in front of parse errors here; a read error is passed on as it came.
        return Unexpected{path + ": " + parsed.error()};
    }
    return parsed;
}

// Builds the report in two passes: the first adds up the totals the root element carries, the
// second writes a test case for each outcome.
std::string JunitXml(const std::string& suite, const std::vector<StepOutcome>& outcomes,
                     const JunitRun& run) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("testsuite");
    std::size_t failures = 0;
    std::size_t skipped = 0;
    double total = 0;
    for (const StepOutcome& o : outcomes) {
        // Of 5 outcomes with 1 failed and 2 not run, failures is 1 and skipped 2; one that did not
        // run is not also a failure.
        failures += o.run && !o.passed ? 1 : 0;
        skipped += o.run ? 0 : 1;
        // Rounds before adding, so that the total agrees with the step times as they are printed.
        total += RoundedSeconds(o.ms);
    }
    const std::string suiteName = XmlCharacters(suite);
    root.append_attribute("name") = suiteName.c_str();
    root.append_attribute("tests") = static_cast<unsigned long long>(outcomes.size());
    root.append_attribute("failures") = static_cast<unsigned long long>(failures);
    root.append_attribute("errors") = 0;
    root.append_attribute("skipped") = static_cast<unsigned long long>(skipped);
    // The measured length of the run is preferred, as it can include pauses between steps; the sum
    // of the steps stands in without it. The factor 1000 is there because RoundedSeconds takes
    // milliseconds.
    root.append_attribute("time") =
        Seconds(run.seconds ? RoundedSeconds(*run.seconds * 1000) : total).c_str();
    root.append_attribute("timestamp") = run.timestamp.c_str();
    root.append_attribute("hostname") = XmlCharacters(run.hostname).c_str();
    if (run.interrupted) {
        // Added before the test cases, so it comes first in the element.
        pugi::xml_node property = root.append_child("properties").append_child("property");
        property.append_attribute("name") = "interrupted";
        property.append_attribute("value") = "true";
    }
    for (const StepOutcome& o : outcomes) {
        pugi::xml_node test = root.append_child("testcase");
        test.append_attribute("name") = XmlCharacters(o.name).c_str();
        test.append_attribute("classname") = suiteName.c_str();
        test.append_attribute("time") = Seconds(RoundedSeconds(o.ms)).c_str();
        // Tested first, so whatever `passed` holds is ignored for a step that did not run. A
        // passed step gets no child element.
        if (!o.run) {
            test.append_child("skipped").append_attribute("message") =
                "not run: the run was interrupted";
        } else if (!o.passed) {
            pugi::xml_node failure = test.append_child("failure");
            // One line for the attribute, where a line break would be read back as a space; the
            // element's text below keeps the two on separate lines.
            const std::string message = XmlCharacters("expected " + o.expected + ", got " + o.got);
            failure.append_attribute("message") = message.c_str();
            failure.text().set(
                XmlCharacters("expected: " + o.expected + "\ngot: " + o.got).c_str());
        }
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace zdv::cli
