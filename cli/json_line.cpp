#include "cli/json_line.h"

#include <algorithm>

namespace zdv::cli {

using json = nlohmann::ordered_json;

JsonLine::JsonLine(std::string& out)
    : m_out(out),
      m_serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                   json::error_handler_t::replace),
      m_text(json::value_t::string) {}

void JsonLine::BeforeValue() {
    if (!m_first) {
        m_out += ',';
    }
    m_first = false;
}

void JsonLine::Clear() {
    m_out.clear();
    m_first = true;
}

void JsonLine::BeginObject() {
    BeforeValue();
    m_out += '{';
    m_first = true;
}

void JsonLine::EndObject() {
    m_out += '}';
    m_first = false;
}

void JsonLine::BeginArray() {
    BeforeValue();
    m_out += '[';
    m_first = true;
}

void JsonLine::EndArray() {
    m_out += ']';
    m_first = false;
}

void JsonLine::Key(const char* name) {
    BeforeValue();
    m_out += '"';
    m_out += name;
    m_out += "\":";
    m_first = true;  // its value follows without a comma
}

// Text of printable ASCII without a quote or a backslash is written as it is (as the serializer
// would write it); any other goes through the serializer.
void JsonLine::String(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        BeforeValue();
        m_out += '"';
        m_out += text;
        m_out += '"';
        return;
    }
    m_text.get_ref<std::string&>().assign(text);
    Value(m_text);
}

void JsonLine::Number(double value) {
    Value(json(value));
}

void JsonLine::Number(std::uint64_t value) {
    Value(json(value));
}

void JsonLine::Null() {
    Value(json());
}

void JsonLine::Bool(bool value) {
    Value(json(value));
}

void JsonLine::Value(const json& value) {
    BeforeValue();
    m_serializer.dump(value, false, false, 0);
}

}  // namespace zdv::cli
