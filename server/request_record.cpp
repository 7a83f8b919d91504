#include "server/request_record.h"

#include <nlohmann/json.hpp>

#include "server/utc_time.h"

namespace zdv::server {
RequestRecord::RequestRecord(const std::string& path, const Text8Codec& codec, std::ostream& errors)
    : m_codec(codec), m_errors(errors), m_path(path), m_file(path, std::ios::app) {}

std::string RequestRecord::Line(const RecordEntry& entry, const Text8Codec& codec) {
    using json = nlohmann::ordered_json;
    const auto utf8 = [&codec](const std::string& text8) { return codec.ToDom(text8); };
    const CheckResult& c = *entry.checked;
    json line = {
        {"time", UtcNow()},     {"peer", entry.peer},
        {"bytes", entry.bytes}, {"handling_ms", entry.handlingMs},
        {"code", c.code},       {"description", utf8(c.description)},
    };
    if (c.notification) {
        line["user"] = utf8(c.notification->userName);
        line["type"] = utf8(c.notification->alarmType);
        line["module"] = utf8(c.notification->moduleName);
        json fields = json::array();
        for (const auto& [name, value] : c.notification->fields) {
            fields.push_back({{"name", utf8(name)}, {"value", utf8(value)}});
        }
        line["fields"] = std::move(fields);
        line["password"] = {{"given", c.passwordGiven},
                            {"matched", c.passwordMatched ? json(*c.passwordMatched) : json()}};
    }
    if (!c.letThrough.empty()) {
        line["lenient"] = c.letThrough;
    }
    if (entry.fault) {
        line["fault"] = *entry.fault;
    }
    // Bytes that are not UTF-8 come out as U+FFFD: the line stays valid JSON.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

void RequestRecord::Write(const RecordEntry& entry) {
    const std::string line = Line(entry, m_codec) + "\n";
    const std::lock_guard lock(m_mutex);
    m_file << line << std::flush;
    if (!m_file) {
        if (!m_failed) {
            m_errors << "error: cannot write the record " << m_path
                     << "; serving goes on (said once)" << std::endl;
        }
        m_failed = true;
        m_file.clear();  // later lines may fit again
    }
}

}  // namespace zdv::server
