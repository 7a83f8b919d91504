#include "server/request_check.h"

#include "compose/base64.h"
#include "compose/protocol.h"
#include "compose/request_xml.h"
#include "compose/xml_root.h"

namespace zdv::server {
namespace {

// Compares without an early exit, so the time taken tells nothing of the secret.
bool SameBytes(std::string_view a, std::string_view b) {
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

}  // namespace

const char* DescribeCode(int code) {
    switch (code) {
        case kAccepted:
            return "Notification accepted";
        case kMalformed:
            return "Malformed request";
        case kWrongRequestType:
            return "Unknown request type";
        case kBadCredentials:
            return "Authentication failed";
        case kTooLarge:
            return "Request too large";
        case kIncomplete:
            return "Request not completed in time";
        case kBusy:
            return "Server busy";
        case kRejectedByTestMode:
            return "Notification rejected by test mode";
        default:
            return "Unknown error";
    }
}

CheckResult CheckRequest(std::string_view request, const std::optional<Credentials>& required,
                         const Text8Codec& codec) {
    CheckResult result;
    const std::optional<XmlRoot> root = LoadXmlRoot(request, codec);
    if (!root || std::string_view(root->Element().name()) != element::kData) {
        return result;
    }
    const pugi::xml_node data = root->Element();
    const auto text8 = [&codec](pugi::xml_node node) { return codec.FromDom(NodeText(node)); };
    const pugi::xml_node auth = SelectSingleNode(data, element::kAuth);
    const pugi::xml_node type = SelectSingleNode(data, element::kRequestType);
    if (!type || !auth) {
        return result;
    }
    Notification n;
    n.userName = text8(SelectSingleNode(auth, element::kUserName));
    n.alarmType = text8(SelectSingleNode(data, element::kType));
    n.moduleName = text8(
        SelectSingleNode(SelectSingleNode(data, element::kDataStandard), element::kModuleName));
    for (const pugi::xml_node param :
         SelectSingleNode(data, element::kDataCustom).children(element::kParam)) {
        n.custom.emplace_back(text8(SelectSingleNode(param, element::kParamName)),
                              text8(SelectSingleNode(param, element::kParamValue)));
    }
    result.notification = std::move(n);

    if (NodeText(type) != kRequestType) {
        result.code = kWrongRequestType;
        return result;
    }
    if (required) {
        const std::string expected64 =
            Base64Encode(reinterpret_cast<const unsigned char*>(required->password.data()),
                         required->password.size());
        const std::string password64 = NodeText(SelectSingleNode(auth, element::kUserPassword));
        const bool userOk = SameBytes(result.notification->userName, required->userName);
        const bool passwordOk = SameBytes(password64, expected64);
        if (!userOk || !passwordOk) {
            result.code = kBadCredentials;
            return result;
        }
    }
    result.code = kAccepted;
    return result;
}

std::string BuildReply(int code, std::string_view description, const Text8Codec& codec) {
    pugi::xml_document doc;
    pugi::xml_node rs =
        doc.append_child(element::kResponse).append_child(element::kResponseStandard);
    rs.append_child(element::kCode).text().set(std::to_string(code).c_str());
    rs.append_child(element::kDescription).text().set(codec.ToDom(description).c_str());
    return codec.FromDom(SerializeDocument(doc));
}

}  // namespace zdv::server
