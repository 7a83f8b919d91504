/*
 * Turns a request into a return code and a description by testing the parts a streaming reader
 * took from it. The tests go from coarse to fine: parse error, root element, request type, missing
 * elements, layout and limits, then credentials; the first refusal ends the check. Once the root
 * is right the notification is filled in, so a later refusal still carries what was read. Faults
 * are worded in UTF-8 and become 8-bit text on their way into the result.
 */
#include "server/request_check.h"

#include "compose/base64.h"
#include "compose/protocol.h"
#include "compose/request_xml.h"
#include "compose/xml_root.h"
#include "server/byte_compare.h"
#include "server/request_reader.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace zdv::server {
namespace {

// A value from the request (UTF-8), shown in a description: quoted, cut short at a character
// boundary, control bytes as '?'.
std::string Shown(std::string_view text) {
    constexpr std::size_t kMost = 64;
    std::string out = "\"";
    for (const char c : Utf8Prefix(text, kMost)) {
        // Without the cast, where char is signed, the bytes of a multi-byte UTF-8 character would
        // be negative, so below 0x20, and come out as question marks.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return out + (text.size() > kMost ? "...\"" : "\"");
}

// A description holds the fault, not the request: element names and paths from the request can
// be of any length, so what is said of them is cut (in UTF-8, at a character boundary).
std::string Bounded(const std::string& utf8) {
    constexpr std::size_t kMost = 300;
    if (utf8.size() <= kMost) {
        return utf8;
    }
    return std::string(Utf8Prefix(utf8, kMost)) + "...";
}

std::string Path(std::initializer_list<const char*> names) {
    std::string path = element::kData;
    for (const char* name : names) {
        path += std::string("/") + name;
    }
    return path;
}

std::string Missing(const char* name) {
    return Path({name}) + " is missing";
}

// Standard base64 with its padding, as the tool writes it.
bool IsBase64(std::string_view text) {
    // An empty text passes this and the tests below, so an empty password element counts as
    // base64.
    if (text.size() % 4 != 0) {
        return false;
    }
    // Counts the trailing equals signs: in "QUI=" the last other character is at 2, so the pad is
    // 4 - 2 - 1 = 1. With no other character the search gives npos and the minimum falls back to
    // size - 1: "====" gets pad 0 and fails on its body, while for an empty text the unsigned
    // arithmetic wraps round to 0.
    const std::size_t pad = text.size() - std::min(text.find_last_not_of('='), text.size() - 1) - 1;
    if (pad > 2) {
        return false;
    }
    const std::string_view body = text.substr(0, text.size() - pad);
    return std::all_of(body.begin(), body.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
    });
}

// An element that was not there gives an empty string, so this can run before the request is known
// to be complete. The password is not copied.
Notification ReadNotification(const RequestParts& parts, const Text8Codec& codec) {
    Notification n;
    n.userName = codec.FromDom(parts.userName.text);
    n.alarmType = codec.FromDom(parts.alarmType.text);
    n.moduleName = codec.FromDom(parts.moduleName.text);
    n.fields.reserve(parts.params.size());
    for (const RequestParts::Param& p : parts.params) {
        n.fields.push_back({codec.FromDom(p.name.text), codec.FromDom(p.value.text)});
    }
    return n;
}

// The first element of the layout that is not there (the request's own order). Paths are only
// put together for a fault: a request that has everything costs no text.
std::optional<std::string> FirstMissing(const RequestParts& parts) {
    using namespace element;
    struct Required {
        bool present;
        const char* parent;  // null at the top
        const char* name;
    };
    // Each container stands before its children, so when it is absent the fault names it and not
    // the first thing inside it. Present means the element was there; an empty one passes.
    const Required required[] = {
        {parts.auth, nullptr, kAuth},
        {parts.userName.present, kAuth, kUserName},
        {parts.password.present, kAuth, kUserPassword},
        {parts.alarmType.present, nullptr, kType},
        {parts.dataStandard, nullptr, kDataStandard},
        {parts.moduleName.present, kDataStandard, kModuleName},
        {parts.dataCustom, nullptr, kDataCustom},
    };
    for (const Required& r : required) {
        if (!r.present) {
            return (r.parent != nullptr ? Path({r.parent, r.name}) : Path({r.name})) +
                   " is missing";
        }
    }
    // Covers the pairs the reader kept, at most kMaxKeptParams; the number in the message counts
    // from 1.
    for (std::size_t i = 0; i < parts.params.size(); ++i) {
        const RequestParts::Param& p = parts.params[i];
        if (!p.name.present || !p.value.present) {
            return Path({kDataCustom, kParam}) + " number " + std::to_string(i + 1) + " has no " +
                   (p.name.present ? kParamValue : kParamName);
        }
    }
    return std::nullopt;
}

// What departs from the request as the tool sends it: the layout, the sizes, the count of pairs,
// the password's form. In document order where it has one.
std::vector<std::string> LayoutFaults(const RequestParts& parts) {
    using namespace element;
    std::vector<std::string> faults;
    for (const RequestParts::Departure& d : parts.departures) {
        faults.push_back(Bounded(d.path) + " " + d.what);
    }
    // A text of exactly MAX_VALUE_BYTES passes. The message gives the length and not the value,
    // which may be the password.
    const auto tooLong = [&faults](const Leaf& leaf, std::initializer_list<const char*> names) {
        if (leaf.text.size() > MAX_VALUE_BYTES) {
            faults.push_back(Path(names) + " is " + std::to_string(leaf.text.size()) +
                             " bytes long; at most " + std::to_string(MAX_VALUE_BYTES) +
                             " are allowed");
        }
    };
    tooLong(parts.userName, {kAuth, kUserName});
    tooLong(parts.password, {kAuth, kUserPassword});
    tooLong(parts.alarmType, {kType});
    tooLong(parts.moduleName, {kDataStandard, kModuleName});
    for (const RequestParts::Param& p : parts.params) {
        tooLong(p.name, {kDataCustom, kParam, kParamName});
        tooLong(p.value, {kDataCustom, kParam, kParamValue});
    }
    // The reader goes on counting past the pairs it keeps, so 40 pairs are reported as 40 though
    // params holds 16.
    if (parts.paramCount > CUSTOM_FIELD_COUNT) {
        faults.push_back(std::to_string(parts.paramCount) + " " + Path({kDataCustom, kParam}) +
                         " elements; at most " + std::to_string(CUSTOM_FIELD_COUNT) +
                         " are allowed");
    }
    if (!IsBase64(parts.password.text)) {
        faults.push_back(Path({kAuth, kUserPassword}) + " is not base64");
    }
    return faults;
}

}  // namespace

CheckResult CheckRequest(std::string_view request, const std::optional<Credentials>& required,
                         const Text8Codec& codec, Strictness strictness) {
    std::string scratch;
    const std::string_view utf8 = codec.ToDomView(TextBeforeZero(request), scratch);
    return CheckRequestParts(ReadRequestParts(utf8), required, codec, strictness);
}

CheckResult CheckRequestParts(const RequestParts& parts, const std::optional<Credentials>& required,
                              const Text8Codec& codec, Strictness strictness) {
    // The refuse lambda fills this one object and returns a copy, so whatever was stored before a
    // refusal goes out with it.
    CheckResult result;
    // Descriptions are put together from the request's UTF-8 and kept in 8-bit text.
    const auto refuse = [&result, &codec](int code, const std::string& description) {
        result.code = code;
        result.description =
            std::string(DescribeCode(code)) + ": " + codec.FromDom(Bounded(description));
        return result;
    };
    if (parts.error) {
        return refuse(kMalformed, "not well-formed XML: " + parts.error->Text());
    }
    if (parts.root != element::kData) {
        return refuse(kMalformed,
                      "the root element is " + Shown(parts.root) + ", not " + element::kData);
    }
    // Has to come before the credentials check, which uses the notification without testing that
    // it is set.
    result.notification = ReadNotification(parts, codec);
    result.passwordGiven = !parts.password.text.empty();
    if (!parts.requestType.present) {
        return refuse(kMalformed, Missing(element::kRequestType));
    }
    // Tested ahead of the other elements, so another kind of request gets kWrongRequestType and
    // not a complaint about missing notification elements.
    if (parts.requestType.text != kRequestType) {
        return refuse(kWrongRequestType, std::string(element::kData) + "/" + element::kRequestType +
                                             " is " + Shown(parts.requestType.text) +
                                             "; expected " + kRequestType);
    }
    if (auto missing = FirstMissing(parts)) {
        return refuse(kMalformed, *missing);
    }
    // Strict stops at the first fault; lenient notes them all and goes on, and the notes stay even
    // if the credentials then fail.
    for (const std::string& fault : LayoutFaults(parts)) {
        if (strictness == Strictness::Strict) {
            return refuse(kMalformed, fault);
        }
        result.letThrough.push_back(codec.FromDom(Bounded(fault)));
    }
    if (required) {
        const std::string expected64 =
            Base64Encode(reinterpret_cast<const unsigned char*>(required->password.data()),
                         required->password.size());
        // Both comparisons are made before either result is used: a right password with a wrong
        // user name still sets passwordMatched to true, while the description is the bare text of
        // the code.
        const bool userOk = SameBytes(result.notification->userName, required->userName);
        const bool passwordOk = SameBytes(parts.password.text, expected64);
        result.passwordMatched = passwordOk;
        if (!userOk || !passwordOk) {
            result.code = kBadCredentials;
            result.description = DescribeCode(kBadCredentials);
            return result;
        }
    }
    result.code = kAccepted;
    result.description = DescribeCode(kAccepted);
    return result;
}

}  // namespace zdv::server
