#include "cli/replay.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/read_file.h"
#include "compose/request_xml.h"

namespace zdv::cli {
namespace {

using json = nlohmann::json;

// "2026-12-16T21:17:02.831Z", as the record writes it, to ms since the epoch.
std::optional<double> RecordedTime(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &zone) != 8 ||
        zone != 'Z') {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) * 1000 + ms;
}

std::string Where(std::size_t line) {
    return "line " + std::to_string(line);
}

RecordedRequest ReadLine(const json& j, std::size_t line, const Text8Codec& codec) {
    const auto fail = [line](const std::string& why) {
        throw std::runtime_error(Where(line) + ": " + why);
    };
    if (!j.is_object() || !j.contains("time") || !j["time"].is_string() || !j.contains("code") ||
        !j["code"].is_number_integer()) {
        fail("not a line of the stand-in server's record (time, code, ...)");
    }
    RecordedRequest r;
    r.line = line;
    const auto at = RecordedTime(j["time"].get<std::string>());
    if (!at) {
        fail("\"time\" is not a UTC time as the record writes it");
    }
    r.atMs = *at;
    r.code = j["code"].get<int>();
    const auto text = [&](const char* key) -> std::string {
        if (!j[key].is_string()) {
            fail(std::string("\"") + key + "\" must be a string");
        }
        return codec.FromDom(j[key].get<std::string>());
    };
    r.notification.userName = text("user");
    r.notification.alarmType = text("type");
    r.notification.moduleName = text("module");
    if (!j.contains("fields") || !j["fields"].is_array()) {
        fail("\"fields\" must be an array");
    }
    for (const json& f : j["fields"]) {
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
            !f.contains("value") || !f["value"].is_string()) {
            fail(R"(each field needs a "name" and a "value")");
        }
        r.notification.fields.push_back({codec.FromDom(f["name"].get<std::string>()),
                                         codec.FromDom(f["value"].get<std::string>())});
    }
    r.passwordGiven =
        j.contains("password") && j["password"].is_object() && j["password"].value("given", false);
    return r;
}

}  // namespace

Expected<Recording, std::string> ParseRecording(const std::string& text, const Text8Codec& codec) {
    Recording recording;
    std::istringstream in(text);
    std::size_t line = 0;
    try {
        for (std::string row; std::getline(in, row);) {
            ++line;
            if (row.empty()) {
                continue;
            }
            const json j = json::parse(row);
            if (j.is_object() && !j.contains("user") && j.contains("code")) {
                recording.withoutNotification.push_back(line);  // malformed when recorded
                continue;
            }
            recording.requests.push_back(ReadLine(j, line, codec));
        }
    } catch (const json::exception& e) {
        return Unexpected{Where(line) + ": not JSON: " + e.what()};
    } catch (const std::runtime_error& e) {
        return Unexpected{std::string(e.what())};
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

ReplayResult Replay(const Recording& recording, const Destination& where,
                    const ReplaySettings& settings, const Text8Codec& codec, std::ostream& out) {
    ReplayResult result;
    const double firstMs = recording.requests.front().atMs;
    const auto start = Clock::now();
    for (const RecordedRequest& r : recording.requests) {
        if (settings.speed > 0) {
            const auto due =
                start +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double, std::milli>((r.atMs - firstMs) / settings.speed));
            std::this_thread::sleep_until(due);
        }
        Notification n = r.notification;
        if (r.passwordGiven && settings.password) {
            n.password = *settings.password;
        }
        auto request = BuildRequestXml(n, codec);
        if (!request) {
            out << Where(r.line) << ": not sent: " << request.error().Message() << "\n";
            result.differing.push_back(Where(r.line) + ": not sent");
            continue;
        }
        *request += '\0';
        result.sentAtMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ReplyReader reader(codec);
        ExchangeEvents none;
        const ExchangeResult e =
            ExchangeWithServer(where, *request, {.timeout = settings.timeout}, reader, none);
        ++result.sent;
        const std::string got = e.report
                                    ? "code " + e.report->code + " (" + e.report->description + ")"
                                    : std::string(FailureText(e.outcome).value_or("no report"));
        out << Where(r.line) << ": " << got << "\n" << std::flush;
        if (settings.expectRecorded && (!e.report || e.report->code != std::to_string(r.code))) {
            result.differing.push_back(Where(r.line) + ": recorded " + std::to_string(r.code) +
                                       ", got " + got);
        }
    }
    return result;
}

}  // namespace zdv::cli
