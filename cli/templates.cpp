/*
 * Parses request texts into templates and ties their placeholders to what a run offers: data
 * columns, environment values and scenario variables. ReadTemplate is the common path: it parses a
 * text, then passes each placeholder through Bind, which fills it in or refuses it. FormTemplate
 * does this for each text of a notification and composes the results, while RawTemplate does it
 * for one whole request. A refusal travels up as words, and no template is returned with it.
 */
#include "cli/templates.h"

#include <cstdlib>
#include <tuple>

namespace zdv::cli {
namespace {

std::string Columns(const tmpl::DataFile& data) {
    std::string list;
    for (const std::string& c : data.Columns()) {
        list += (list.empty() ? "" : ", ") + c;
    }
    return list;
}

// Changes `p` in place where the scope has something to store: a column for Csv, the value itself
// for Env. A Var is only checked by name, so its placeholder leaves here unchanged.
Expected<Done, std::string> Bind(tmpl::Placeholder& p, const TemplateScope& scope) {
    switch (p.kind) {
        case tmpl::Kind::Csv: {
            if (!scope.data) {
                return Unexpected{p.written + " needs a data file: give --data FILE.csv"};
            }
            const auto column = scope.data->Column(p.name);
            if (!column) {
                return Unexpected{p.written + ": " + scope.dataName + " has no column \"" + p.name +
                                  "\" (its columns: " + Columns(*scope.data) + ")"};
            }
            p.column = *column;
            return Done{};
        }
        case tmpl::Kind::Env: {
            const char* value = std::getenv(p.name.c_str());
            if (value == nullptr) {
                return Unexpected{p.written + ": the environment variable " + p.name +
                                  " is not set"};
            }
            // The environment is read once, at binding; a later change to the variable does not
            // reach this placeholder. Only an unset variable is refused, so one set to nothing
            // binds as empty text.
            p.value = value;
            return Done{};
        }
        case tmpl::Kind::Var:
            if (scope.vars == nullptr) {
                return Unexpected{p.written +
                                  " is a scenario's variable: only a scenario's steps "
                                  "use one"};
            }
            // `vars` must hold the names set up to this point when the text is read, so the caller
            // has to read a scenario's steps in order and add names as it goes.
            if (!scope.vars->contains(p.name)) {
                return Unexpected{p.written +
                                  " is not set before it is used (set it in \"vars\", "
                                  "an earlier step's \"capture\" or this step's \"set\")"};
            }
            return Done{};
        case tmpl::Kind::Field:
        case tmpl::Kind::Request:
            return Unexpected{p.written +
                              " echoes the request a reply answers: only the stand-in server's "
                              "--script replies use one"};
        default:
            return Done{};
    }
}

}  // namespace

Expected<tmpl::TemplateText, std::string> ReadTemplate(std::string_view text,
                                                       const std::string& where,
                                                       const TemplateScope& scope) {
    // The zero byte ends a request on the wire: a value holding one would be cut there.
    if (const auto zero = text.find('\0'); zero != std::string_view::npos) {
        return Unexpected{where + ": a zero byte at offset " + std::to_string(zero) +
                          " (it would end the request there)"};
    }
    auto parsed = tmpl::TemplateText::Parse(text);
    if (!parsed) {
        return Unexpected{where + ": " + parsed.error().why};
    }
    std::string refused;
    // ForEach visits the remaining placeholders even after a refusal, so the `refused.empty()`
    // test keeps the first message. That message starts with `where` and a colon and is never
    // empty, which lets `refused` double as the failure flag.
    parsed->ForEach([&](tmpl::Placeholder& p) {
        if (auto bound = Bind(p, scope); !bound && refused.empty()) {
            refused = where + ": " + bound.error();
        }
    });
    if (!refused.empty()) {
        return Unexpected{refused};
    }
    return std::move(*parsed);
}

Expected<tmpl::RequestTemplate, std::string> FormTemplate(const Notification& n,
                                                          const FormNames& names,
                                                          const TemplateScope& scope,
                                                          const Text8Codec& codec) {
    tmpl::NotificationTemplate form;
    // The password is copied as plain text and does not go through ReadTemplate, so placeholder
    // syntax in it is not bound here.
    form.password = n.password;
    const std::tuple<tmpl::TemplateText*, const std::string*, const std::string*> standard[] = {
        {&form.user, &n.userName, &names.user},
        {&form.alarmType, &n.alarmType, &names.alarmType},
        {&form.module, &n.moduleName, &names.module}};
    for (const auto& [target, text, name] : standard) {
        auto t = ReadTemplate(*text, *name, scope);
        if (!t) {
            return Unexpected{t.error()};
        }
        *target = std::move(*t);
    }
    for (std::size_t i = 0; i < n.fields.size(); ++i) {
        // Messages count fields from 1: with "--field " as the start, index 1 gives "--field 2
        // name" and "--field 2 value".
        const std::string field = names.field + std::to_string(i + 1);
        auto name = ReadTemplate(n.fields[i].name, field + " name", scope);
        if (!name) {
            return Unexpected{name.error()};
        }
        auto value = ReadTemplate(n.fields[i].value, field + " value", scope);
        if (!value) {
            return Unexpected{value.error()};
        }
        form.fields.emplace_back(std::move(*name), std::move(*value));
    }
    return tmpl::RequestTemplate::Composed(std::move(form), codec);
}

Expected<tmpl::RequestTemplate, std::string> RawTemplate(std::string_view text,
                                                         const std::string& where,
                                                         const TemplateScope& scope) {
    // This first parse is there for the line number: ReadTemplate words a parse failure without
    // its place, while here the error's offset is still at hand. A text that passes is parsed
    // again below and bound.
    auto parsed = tmpl::TemplateText::Parse(text);
    if (!parsed) {
        return Unexpected{where + ": line " +
                          std::to_string(tmpl::LineOf(text, parsed.error().offset)) + ": " +
                          parsed.error().why};
    }
    auto bound = ReadTemplate(text, where, scope);
    if (!bound) {
        return Unexpected{bound.error()};
    }
    return tmpl::RequestTemplate::Raw(std::move(*bound));
}

}  // namespace zdv::cli
