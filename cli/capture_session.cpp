#include "cli/capture_session.h"

#include "cli/session_lines.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "compose/field_mask.h"
#include "exchange/reply_report.h"
#include "record/record_keys.h"
#include "record/utc_time.h"
#include "server/request_check.h"

namespace zdv::cli {
namespace {

using json = nlohmann::ordered_json;
namespace key = record::key;

// A code that is a whole number is written as one, as the stand-in's record writes its own.
json CodeValue(const std::string& utf8) {
    const bool negative = !utf8.empty() && utf8[0] == '-';
    const std::string_view digits = std::string_view(utf8).substr(negative ? 1 : 0);
    const bool whole = !digits.empty() && digits.size() <= 18 &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos &&
                       (digits.size() == 1 || digits[0] != '0');
    return whole ? json(std::stoll(utf8)) : json(utf8);
}

void AddNotification(json& line, const Notification& n, const server::CheckResult& c,
                     const std::vector<std::string>& masks, const Text8Codec& codec) {
    const auto utf8 = [&codec](const std::string& text8) { return codec.ToDom(text8); };
    line[key::kUser] = utf8(n.userName);
    line[key::kType] = utf8(n.alarmType);
    line[key::kModule] = utf8(n.moduleName);
    json fields = json::array();
    json masked = json::array();
    for (const auto& [name, value] : n.fields) {
        const bool hide = std::find(masks.begin(), masks.end(), name) != masks.end();
        if (hide && std::find(masked.begin(), masked.end(), utf8(name)) == masked.end()) {
            masked.push_back(utf8(name));
        }
        fields.push_back({{key::kFieldName, utf8(name)},
                          {key::kFieldValue, utf8(hide ? MaskedValue(value) : value)}});
    }
    line[key::kFields] = std::move(fields);
    line[key::kPassword] = {{key::kGiven, c.passwordGiven}, {key::kMatched, json()}};
    if (!masked.empty()) {
        line[key::kMasked] = std::move(masked);
    }
}

}  // namespace

Expected<CaptureImport, std::string> CaptureImportOf(int port, const std::string& address,
                                                     const std::vector<std::string>& masks) {
    CaptureImport how;
    how.filter.port = static_cast<std::uint16_t>(port);
    how.masks = masks;
    if (address.empty()) {
        return how;
    }
    capture::Endpoint server;
    const std::string bare = address.size() > 2 && address.front() == '[' && address.back() == ']'
                                 ? address.substr(1, address.size() - 2)
                                 : address;
    if (inet_pton(AF_INET, bare.c_str(), server.address.data()) != 1) {
        if (inet_pton(AF_INET6, bare.c_str(), server.address.data()) != 1) {
            return Unexpected{"--capture-server \"" + address +
                              "\": an IPv4 or IPv6 address, as the capture holds it"};
        }
        server.v6 = true;
    }
    how.filter.address = server;
    return how;
}

std::string ExchangeLine(const capture::Exchange& x, const std::vector<std::string>& masks,
                         ReplyReader& replies) {
    const Text8Codec& codec = replies.Codec();
    const server::CheckResult c =
        server::CheckRequest(x.request, std::nullopt, codec, server::Strictness::Lenient);
    json line = {
        {key::kTime, record::UtcText(std::llround(x.requestMs))},
        {key::kPeer, x.client.Text()},
        {key::kBytes, x.request.size()},
        {key::kHandlingMs, std::max(0.0, x.replyMs - x.requestMs)},
        {key::kCode, json()},
        {key::kDescription, json()},
    };
    const std::optional<ReplyReport> report = x.replyWhole ? replies.Read(x.reply) : std::nullopt;
    if (report) {
        // A masked value the reply echoes is masked there too.
        std::string description = report->description;
        if (c.notification) {
            for (const auto& [name, value] : c.notification->fields) {
                if (value.empty() || std::find(masks.begin(), masks.end(), name) == masks.end()) {
                    continue;
                }
                const std::string hidden = MaskedValue(value);
                for (auto at = description.find(value); at != std::string::npos;
                     at = description.find(value, at + hidden.size())) {
                    description.replace(at, value.size(), hidden);
                }
            }
        }
        line[key::kCode] = CodeValue(codec.ToDom(report->code));
        line[key::kDescription] = codec.ToDom(description);
    } else if (x.replyWhole) {
        line[key::kReply] = codec.ToDom(masks.empty() ? x.reply : MaskFields(x.reply, masks));
    }
    if (x.replied) {
        line[key::kReplyBytes] = x.reply.size();
    }
    if (c.notification) {
        AddNotification(line, *c.notification, c, masks, codec);
    }
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

Expected<capture::CaptureTally, capture::CaptureError> ImportCapture(const std::string& path,
                                                                     const CaptureImport& how,
                                                                     const Text8Codec& codec,
                                                                     std::ostream& out) {
    SessionLines lines(how.masks, codec.Encoding(), out);
    auto read = capture::ReadCapture(path, how.filter,
                                     [&lines](capture::Exchange&& x) { lines.Add(std::move(x)); });
    lines.Finish();
    return read;
}

namespace {

std::string Frames(const capture::SkipCount& s) {
    std::string text = s.frames.size() == 1 ? "frame " : "frames ";
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(s.frames[i]);
    }
    if (s.count > s.frames.size()) {
        text += ", ...";
    }
    return text;
}

}  // namespace

std::string CaptureTallyText(const capture::CaptureTally& t) {
    std::string text = "frames: " + std::to_string(t.frames) + "\n";
    text += "connections: " + std::to_string(t.connections) + " (at most " +
            std::to_string(t.mostOpen) + " open at once)\n";
    text += "exchanges: " + std::to_string(t.exchanges) + "\n";
    if (t.exchanges == 0) {
        text += "no exchange with the server: are --capture-port and --capture-server its own?\n";
    }
    text += "requests without a reply: " + std::to_string(t.withoutReply) + "\n";
    text += "replies not read whole: " + std::to_string(t.replyNotWhole) + "\n";
    text += "segments cut by the snap length: " + std::to_string(t.cutBySnapLength) + "\n";
    if (t.tlsConnections != 0) {
        text += "TLS connections (not imported: they cannot be read without their keys): " +
                std::to_string(t.tlsConnections) + "\n";
    }
    if (t.startMissing.count != 0) {
        text +=
            "connections whose start was not captured: " + std::to_string(t.startMissing.count) +
            " (" + Frames(t.startMissing) + ")\n";
    }
    for (const auto& [why, s] : t.skipped) {
        text += "skipped: " + why + ": " + std::to_string(s.count) + " (" + Frames(s) + ")\n";
    }
    if (t.otherTraffic.count != 0) {
        text += "frames of other traffic: " + std::to_string(t.otherTraffic.count) + "\n";
    }
    if (t.fileCut) {
        text += "the file is cut short " + *t.fileCut + "; what came before is kept\n";
    }
    return text;
}

}  // namespace zdv::cli
