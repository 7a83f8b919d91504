#include "compose/request_xml.h"

#include <array>
#include <cstdio>
#include <new>
#include <string_view>

#include "compose/base64.h"
#include "compose/xml_root.h"

namespace zdv {
namespace {

// The values as the wire sees them: 8-bit C strings (a zero byte ends a value).
struct Values8 {
    std::string userName, password, alarmType, moduleName;
    std::array<std::string, CUSTOM_FIELD_COUNT> names, values;
};

std::string ToCString8(std::u16string_view text, const Text8Codec& codec) {
    std::string text8 = codec.ToText8(text);
    if (const std::size_t zero = text8.find('\0'); zero != std::string::npos) {
        text8.resize(zero);
    }
    return text8;
}

std::optional<FieldTooLong> CheckLengths(const Values8& v) {
    const auto over = [](const std::string& text8, std::size_t limit) {
        return text8.size() > limit;
    };
    const std::pair<const char*, const std::string*> standard[] = {{"Alarm Type", &v.alarmType},
                                                                   {"Module Name", &v.moduleName}};
    if (over(v.userName, MAX_VALUE_BYTES)) {
        return FieldTooLong{"Username", MAX_VALUE_BYTES, v.userName.size()};
    }
    if (over(v.password, MAX_PASSWORD_BYTES)) {
        return FieldTooLong{"Password", MAX_PASSWORD_BYTES, v.password.size()};
    }
    for (const auto& [label, text8] : standard) {
        if (over(*text8, MAX_VALUE_BYTES)) {
            return FieldTooLong{label, MAX_VALUE_BYTES, text8->size()};
        }
    }
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        // Only a complete pair goes into the request; a half pair drops out, however long.
        if (v.names[i].empty() || v.values[i].empty()) {
            continue;
        }
        const std::string n = std::to_string(i + 1);
        if (over(v.names[i], MAX_VALUE_BYTES)) {
            return FieldTooLong{"Field " + n + " Name", MAX_VALUE_BYTES, v.names[i].size()};
        }
        if (over(v.values[i], MAX_VALUE_BYTES)) {
            return FieldTooLong{"Field " + n + " Value", MAX_VALUE_BYTES, v.values[i].size()};
        }
    }
    return std::nullopt;
}

// Appends <name>text</name>, always with a text node, so an empty value still reads <name></name>.
pugi::xml_node AppendTextElement(pugi::xml_node parent, const char* name, std::string_view dom) {
    pugi::xml_node element = parent.append_child(name);
    pugi::xml_node text = element.append_child(pugi::node_pcdata);
    if (!text || !text.set_value(dom.data(), dom.size())) {
        throw std::bad_alloc();
    }
    return element;
}

pugi::xml_node AppendElement(pugi::xml_node parent, const char* name) {
    pugi::xml_node element = parent.append_child(name);
    if (!element) {
        throw std::bad_alloc();
    }
    return element;
}

std::string BuildTree(const Values8& v, const Text8Codec& codec) {
    char seed[512] = {};
    std::snprintf(seed, sizeof seed, "<%s></%s>", element::kData, element::kData);
    const std::optional<XmlRoot> root = LoadXmlRoot(seed, codec);
    if (!root) {
        return {};
    }
    const pugi::xml_node data = root->Element();
    std::string scratch;
    const auto dom = [&codec, &scratch](const std::string& text8) {
        return codec.ToDomView(text8, scratch);
    };

    AppendTextElement(data, element::kRequestType, kRequestType);

    const pugi::xml_node auth = AppendElement(data, element::kAuth);
    AppendTextElement(auth, element::kUserName, dom(v.userName));
    const std::string password64 =
        Base64Encode(reinterpret_cast<const unsigned char*>(v.password.data()), v.password.size());
    AppendTextElement(auth, element::kUserPassword, password64);

    AppendTextElement(data, element::kType, dom(v.alarmType));

    const pugi::xml_node standard = AppendElement(data, element::kDataStandard);
    AppendTextElement(standard, element::kModuleName, dom(v.moduleName));

    const pugi::xml_node custom = AppendElement(data, element::kDataCustom);
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        if (v.names[i].empty() || v.values[i].empty()) {
            continue;
        }
        const pugi::xml_node param = AppendElement(custom, element::kParam);
        AppendTextElement(param, element::kParamName, dom(v.names[i]));
        AppendTextElement(param, element::kParamValue, dom(v.values[i]));
    }
    std::string xml = SerializeDocument(root->OwnerDocument());
    return codec.DomIsText8() ? xml : codec.FromDom(xml);
}

}  // namespace

std::string FieldTooLong::Message() const {
    return "The value of \"" + field + "\" is " + std::to_string(length) + " bytes long; at most " +
           std::to_string(limit) + " bytes are allowed.";
}

RequestXmlResult BuildRequestXml(const TransactionRecordForm& form, const Text8Codec& codec) {
    Values8 v;
    v.userName = ToCString8(form.m_strUserName, codec);
    v.password = ToCString8(form.m_strPassword, codec);
    v.alarmType = ToCString8(form.m_strAlarmType, codec);
    v.moduleName = ToCString8(form.m_strModuleName, codec);
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        v.names[i] = ToCString8(form.m_strFieldName[i], codec);
        v.values[i] = ToCString8(form.m_strFieldValue[i], codec);
    }
    if (auto refused = CheckLengths(v)) {
        return {std::nullopt, std::move(refused)};
    }
    try {
        std::string text = BuildTree(v, codec);
        if (text.empty()) {
            return {};
        }
        return {std::move(text), std::nullopt};
    } catch (const std::bad_alloc&) {
        // The DOM ran out of memory: drop this composition, the caller keeps its text.
        return {};
    }
}

}  // namespace zdv
