/*
 * Checks single parts of a parsed JSON document and throws a Fault naming the place at the first
 * misfit. The checks are meant to run inside ReadJson, which turns the Fault into an error value.
 * Object and Member return references into the document, so these must not outlive it; Text and
 * the number checks return copies.
 */
#include "base/json_read.h"

#include <algorithm>

#include "base/number_range.h"
#include "base/number_text.h"

namespace zdv::json_read {

const Json& Object(const Json& value, const std::string& where) {
    if (!value.is_object()) {
        throw Fault{where + " must be an object"};
    }
    return value;
}

void OnlyKeys(const Json& object, std::initializer_list<std::string_view> allowed,
              const std::string& where) {
    // A key that is allowed but absent is no fault here; Member is the check for that.
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            std::string what = where;
            what += ": unknown key \"" + key + "\"";
            throw Fault{what};
        }
    }
}

std::string Text(const Json& value, const std::string& where) {
    if (!value.is_string()) {
        throw Fault{where + " must be a string"};
    }
    return value.get<std::string>();
}

long long Whole(const Json& value, const std::string& where, long long low,
                std::optional<long long> high) {
    // The unsigned comparison comes before any conversion to signed: with no `high`,
    // 9223372036854775808 is refused instead of turning negative.
    const bool whole =
        value.is_number_integer() &&
        (value.is_number_unsigned() ? value.get<unsigned long long>() <=
                                          static_cast<unsigned long long>(high.value_or(INT64_MAX))
                                    : true);
    // Testing `whole` first keeps get<long long> away from a string, where it would throw the
    // library's own error without `where`. A 5.0 is held as a float and refused too.
    if (!whole || value.get<long long>() < low || (high && value.get<long long>() > *high)) {
        throw Fault{where + " must be a whole number from " + std::to_string(low) +
                    (high ? " to " + std::to_string(*high) : "")};
    }
    return value.get<long long>();
}

std::uint64_t Count(const Json& value, const std::string& where) {
    // A negative number is signed, a fraction a float: neither is a count, however it converts.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > kMostCount) {
        throw Fault{where + " must be a count, a whole number from 0 to " +
                    std::to_string(kMostCount) + ", not " + value.dump()};
    }
    return value.get<std::uint64_t>();
}

// An integer such as 5 passes as well, and both bounds are included.
double Number(const Json& value, const std::string& where, double low, double high) {
    if (!value.is_number() || !Within(value.get<double>(), low, high)) {
        throw Fault{where + " must be a number from " + Shortest(low) + " to " + Shortest(high) +
                    ", not " + value.dump()};
    }
    return value.get<double>();
}

// A key whose value is null counts as present.
const Json& Member(const Json& object, const char* key, const std::string& where) {
    const auto at = object.find(key);
    if (at == object.end()) {
        throw Fault{where + ": \"" + key + "\" is missing"};
    }
    return *at;
}

}  // namespace zdv::json_read
