#include "exchange/reply_report.h"

#include "compose/protocol.h"
#include "compose/xml_root.h"

namespace zdv {

std::optional<ReplyReport> ReadReply(std::string_view reply, const Text8Codec& codec) {
    const std::optional<XmlRoot> root = LoadXmlRoot(reply, codec);
    if (!root) {
        return std::nullopt;
    }
    const pugi::xml_node rs = SelectSingleNode(root->Element(), element::kResponseStandard);
    if (!rs) {
        return std::nullopt;
    }
    const pugi::xml_node code = SelectSingleNode(rs, element::kCode);
    const pugi::xml_node desc = SelectSingleNode(rs, element::kDescription);
    if (!code || !desc) {
        return std::nullopt;
    }
    const auto toUtf16 = [&codec](pugi::xml_node node) {
        return codec.ToUtf16(codec.FromDom(NodeText(node)));
    };
    return ReplyReport{toUtf16(code), toUtf16(desc)};
}

std::u16string FormatReport(const ReplyReport& report) {
    return u"Response from server\nReturn Code: " + report.code + u"\nDescription: " +
           report.description;
}

std::optional<ReplyReport> ReportReply(std::string_view reply, ReportMode mode,
                                       DialogServices& services, const Text8Codec& codec) {
    std::optional<ReplyReport> report = ReadReply(reply, codec);
    if (!report) {
        return std::nullopt;
    }
    if (mode == ReportMode::Counted) {
        return report;
    }
    const std::u16string text = FormatReport(*report);
    if (mode == ReportMode::Interactive) {
        services.ShowMessage(text, u"Response From Server", MessageIcon::None);
    } else {
        services.DebugOutput(text);
    }
    return report;
}

}  // namespace zdv
