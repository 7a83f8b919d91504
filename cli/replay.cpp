#include "cli/replay.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <sstream>

#include "base/json_read.h"
#include "base/number_text.h"
#include "base/read_file.h"

namespace zdv::cli {
namespace {

using json_read::Fault;
using json = json_read::Json;

// "2026-12-16T21:17:02.831Z", exactly as the record writes it, to ms since the epoch; nothing for
// a text that is not such a time or names no real one (month 13, the 31st of April).
std::optional<double> RecordedTime(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    int length = 0;
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &length) != 7 ||
        length != 24) {
        return std::nullopt;
    }
    const std::tm asWritten = tm;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t seconds = timegm(&tm);
    // timegm carries a field out of its range into the next; a real time comes back as written.
    std::tm back{};
    if (gmtime_r(&seconds, &back) == nullptr || back.tm_year + 1900 != asWritten.tm_year ||
        back.tm_mon + 1 != asWritten.tm_mon || back.tm_mday != asWritten.tm_mday ||
        back.tm_hour != asWritten.tm_hour || back.tm_min != asWritten.tm_min ||
        back.tm_sec != asWritten.tm_sec || ms < 0 || ms > 999) {
        return std::nullopt;
    }
    return static_cast<double>(seconds) * 1000 + ms;
}

std::string Where(std::size_t line) {
    return "line " + std::to_string(line);
}

// Reads one record line's keys, each checked to be there and of its type before it is read.
class LineReader {
  public:
    LineReader(const json& j, std::size_t line) : m_j(j), m_line(line) {}

    [[noreturn]] void Fail(const std::string& why) const {
        throw Fault{Where(m_line) + ": " + why};
    }
    const json& Key(const char* key) const {
        const auto at = m_j.find(key);
        if (at == m_j.end()) {
            Fail(std::string("\"") + key + "\" is missing");
        }
        return *at;
    }
    std::string Text(const char* key) const {
        const json& v = Key(key);
        if (!v.is_string()) {
            Fail(std::string("\"") + key + "\" must be a string");
        }
        return v.get<std::string>();
    }
    // A code as it was recorded, a whole number of any size, as its digits.
    std::string Code() const {
        const json& v = Key("code");
        if (!v.is_number_integer()) {
            Fail("\"code\" must be a whole number");
        }
        return v.dump();
    }
    bool PasswordGiven() const {
        const auto at = m_j.find("password");
        if (at == m_j.end() || at->is_null()) {
            return false;
        }
        if (!at->is_object()) {
            Fail("\"password\" must be an object");
        }
        const auto given = at->find("given");
        if (given == at->end()) {
            return false;
        }
        if (!given->is_boolean()) {
            Fail("\"password\": \"given\" must be true or false");
        }
        return given->get<bool>();
    }

  private:
    const json& m_j;
    std::size_t m_line;
};

std::vector<Notification::Field> ReadFields(const LineReader& in, const Text8Codec& codec) {
    const json& fields = in.Key("fields");
    if (!fields.is_array()) {
        in.Fail("\"fields\" must be an array");
    }
    std::vector<Notification::Field> out;
    for (const json& f : fields) {
        if (!f.is_object()) {
            in.Fail(R"(each field must be an object with a "name" and a "value")");
        }
        const auto name = f.find("name");
        const auto value = f.find("value");
        if (name == f.end() || value == f.end() || !name->is_string() || !value->is_string()) {
            in.Fail(R"(each field needs a "name" and a "value", both strings)");
        }
        out.push_back({codec.FromDom(name->get<std::string>()),
                       codec.FromDom(value->get<std::string>())});
    }
    return out;
}

RecordedRequest ReadLine(const json& j, std::size_t line, const Text8Codec& codec) {
    const LineReader in(j, line);
    if (!j.is_object()) {
        in.Fail("not a line of the stand-in server's record (time, code, ...)");
    }
    RecordedRequest r;
    r.line = line;
    const auto at = RecordedTime(in.Text("time"));
    if (!at) {
        in.Fail("\"time\" is not a UTC time as the record writes it (2026-12-16T21:17:02.831Z)");
    }
    r.atMs = *at;
    r.code = in.Code();
    r.notification.userName = codec.FromDom(in.Text("user"));
    r.notification.alarmType = codec.FromDom(in.Text("type"));
    r.notification.moduleName = codec.FromDom(in.Text("module"));
    r.notification.fields = ReadFields(in, codec);
    r.passwordGiven = in.PasswordGiven();
    return r;
}

}  // namespace

Expected<Recording, std::string> ParseRecording(const std::string& text, const Text8Codec& codec) {
    Recording recording;
    std::istringstream in(text);
    std::size_t line = 0;
    for (std::string row; std::getline(in, row);) {
        ++line;
        if (row.empty()) {
            continue;
        }
        auto read = json_read::ReadJson<std::optional<RecordedRequest>>(
            row, Where(line) + ": not JSON",
            [&](const json& j) -> std::optional<RecordedRequest> {
                if (j.is_object() && !j.contains("user") && j.contains("code")) {
                    return std::nullopt;  // malformed when recorded: nothing to send again
                }
                return ReadLine(j, line, codec);
            });
        if (!read) {
            return Unexpected{read.error()};
        }
        if (*read) {
            recording.requests.push_back(std::move(**read));
        } else {
            recording.withoutNotification.push_back(line);
        }
    }
    if (recording.requests.empty()) {
        return Unexpected{std::string("no request to replay")};
    }
    return recording;
}

Expected<Recording, std::string> LoadRecording(const std::string& path, const Text8Codec& codec) {
    constexpr std::size_t kMostBytes = std::size_t{256} << 20;
    const auto text = ReadRegularFile(path, kMostBytes);
    if (!text) {
        return Unexpected{text.error()};
    }
    auto parsed = ParseRecording(*text, codec);
    if (!parsed) {
        return Unexpected{path + ": " + parsed.error()};
    }
    return parsed;
}

Expected<Done, std::string> CheckGaps(const Recording& recording, double speed,
                                      std::chrono::milliseconds maxGap) {
    if (speed <= 0) {
        return Done{};
    }
    const double most = static_cast<double>(maxGap.count());
    double previous = recording.requests.front().atMs;
    for (const RecordedRequest& r : recording.requests) {
        const double gap = (r.atMs - previous) / speed;
        if (!(gap <= most)) {
            return Unexpected{Where(r.line) + " comes " + Decimal(gap, 0) + " ms after the one before it at --speed; "
                              "the longest wait is --max-gap " + std::to_string(maxGap.count()) +
                              " ms"};
        }
        previous = std::max(previous, r.atMs);
    }
    return Done{};
}

}  // namespace zdv::cli
