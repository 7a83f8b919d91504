#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "compose/notification.h"
#include "compose/text8.h"
#include "template/data_file.h"
#include "template/request_template.h"
#include "template/template_text.h"

namespace zdv::cli {

// What a run's placeholders may refer to: the data file's columns, and in a scenario the
// variables set before the text is used.
struct TemplateScope {
    std::shared_ptr<const tmpl::DataFile> data;
    std::string dataName;                         // the file, for messages
    const std::set<std::string>* vars = nullptr;  // nothing: not a scenario
};

// A text read as a template and bound to `scope`: a malformed or unknown placeholder, an unknown
// column, an unset environment variable or a variable not set before are refused, naming
// `where` (the option, the step and key, the line) and the placeholder.
Expected<tmpl::TemplateText, std::string> ReadTemplate(std::string_view text,
                                                       const std::string& where,
                                                       const TemplateScope& scope);

// The form's texts as templates, each refused naming its option ("--field 2 value").
// How a form's texts are named in messages: the user's, the alarm type's, the module's, and the
// start of a field's ("--field " makes "--field 2 value").
struct FormNames {
    std::string user, alarmType, module, field;
};

Expected<tmpl::RequestTemplate, std::string> FormTemplate(const Notification& n,
                                                          const FormNames& names,
                                                          const TemplateScope& scope,
                                                          const Text8Codec& codec);

// A raw request's text as a template; its refusals name the line.
Expected<tmpl::RequestTemplate, std::string> RawTemplate(std::string_view text,
                                                         const std::string& where,
                                                         const TemplateScope& scope);

}  // namespace zdv::cli
