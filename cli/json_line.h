#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zdv::cli {

// A JSON object written value by value onto the end of a string, with no document built: the
// same text nlohmann's dump(-1, ' ', false, replace) gives of the same object built in order
// (its serializer writes every value: strings escaped, bytes that are not UTF-8 as U+FFFD).
// Keys are the record's own names, written as they are.
class JsonLine {
  public:
    explicit JsonLine(std::string& out);

    // Empties the string, to write another value from its start.
    void Clear();
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(const char* name);
    void String(std::string_view text);
    void Number(double value);
    void Number(std::uint64_t value);
    void Null();
    void Bool(bool value);
    // A value made elsewhere (a code that may be a number or a text).
    void Value(const nlohmann::ordered_json& value);

  private:
    void BeforeValue();

    using Serializer = nlohmann::detail::serializer<nlohmann::ordered_json>;
    std::string& m_out;
    Serializer m_serializer;
    nlohmann::ordered_json m_text;  // a string value whose room is used again
    bool m_first = true;            // nothing yet in the object or array open
};

}  // namespace zdv::cli
