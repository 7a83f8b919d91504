/*
 * Appends one JSON line per handled request to a file opened for appending. Each line is built
 * from the entry alone, before the lock is taken; the lock then covers the write, the repair of a
 * partial write and the failure flag. Parts of a request that were not read are left out of the
 * line, while a value that was looked for and not found is written as null.
 */
#include "server/request_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "record/record_keys.h"
#include "record/utc_time.h"

namespace zdv::server {

namespace key = record::key;
namespace {

// A code the upstream sent as a whole number is recorded as one, as the record's own code is;
// any other text as it stands.
nlohmann::ordered_json CodeValue(const std::string& utf8) {
    // "0" and "-12" become numbers; "007", "+5" and an empty text stay strings, so leading zeros
    // are not lost. The limit of 18 digits keeps the value within a signed 64-bit integer, so
    // stoll cannot overflow.
    const bool negative = !utf8.empty() && utf8[0] == '-';
    const std::string_view digits = std::string_view(utf8).substr(negative ? 1 : 0);
    const bool whole = !digits.empty() && digits.size() <= 18 &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos &&
                       (digits.size() == 1 || digits[0] != '0');
    if (!whole) {
        return utf8;
    }
    return std::stoll(utf8);
}

}  // namespace

RequestRecord::RequestRecord(const std::string& path, const Text8Codec& codec, std::ostream& errors)
    : m_codec(codec), m_errors(errors), m_path(path) {
    // O_EXCL makes the open fail if the file exists, which is how m_created learns who made it.
    // The second open then takes the existing file as it is.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Saved at once, since later calls may change errno.
    const int why = errno;
    m_fd = UniqueFd(fd);
    m_created = m_fd.Valid();
    if (!m_created && why == EEXIST) {
        m_fd = UniqueFd(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    }
}

void RequestRecord::RemoveIfCreatedEmpty() {
    const std::lock_guard lock(m_mutex);
    // The size is asked for under the lock, so no Write of this object is halfway. A file that was
    // there before is kept even when empty.
    struct stat now {};
    if (m_created && m_fd.Valid() && fstat(m_fd.Get(), &now) == 0 && now.st_size == 0) {
        unlink(m_path.c_str());
        m_created = false;
    }
}

std::string RequestRecord::Line(const RecordEntry& entry, const Text8Codec& codec) {
    using json = nlohmann::ordered_json;
    const auto utf8 = [&codec](const std::string& text8) { return codec.ToDom(text8); };
    // The entry must have its check result set; the pointer is not tested.
    const CheckResult& c = *entry.checked;
    json line = {
        {key::kTime, record::UtcNow()}, {key::kPeer, entry.peer},
        {key::kBytes, entry.bytes},     {key::kHandlingMs, entry.handlingMs},
        {key::kCode, c.code},           {key::kDescription, utf8(c.description)},
    };
    if (c.notification) {
        line[key::kUser] = utf8(c.notification->userName);
        line[key::kType] = utf8(c.notification->alarmType);
        line[key::kModule] = utf8(c.notification->moduleName);
        json fields = json::array();
        for (const auto& [name, value] : c.notification->fields) {
            fields.push_back({{key::kFieldName, utf8(name)}, {key::kFieldValue, utf8(value)}});
        }
        line[key::kFields] = std::move(fields);
        // matched is null when no comparison took place, which is not the same as false.
        line[key::kPassword] = {
            {key::kGiven, c.passwordGiven},
            {key::kMatched, c.passwordMatched ? json(*c.passwordMatched) : json()}};
    }
    if (!entry.masked.empty()) {
        json masked = json::array();
        for (const std::string& name : entry.masked) {
            masked.push_back(utf8(name));
        }
        line[key::kMasked] = std::move(masked);
    }
    if (!c.letThrough.empty()) {
        line[key::kLenient] = c.letThrough;
    }
    if (entry.fault) {
        line[key::kFault] = *entry.fault;
    }
    if (entry.tls) {
        line[key::kTls] = {
            {key::kTlsVersion, entry.tls->version},
            {key::kPeerSubject, entry.tls->subject.empty() ? json() : json(entry.tls->subject)}};
    }
    if (const UpstreamAnswer* up = entry.upstream) {
        // A failed exchange is recorded with its error and its time, in place of the reply's code
        // and description.
        if (!up->said) {
            line[key::kUpstream] = {{key::kError, up->said.error()}, {key::kMs, up->ms}};
        } else {
            const UpstreamReply& r = *up->said;
            json said = {{key::kCode, r.code ? CodeValue(utf8(*r.code)) : json()},
                         {key::kDescription, r.description ? json(utf8(*r.description)) : json()},
                         {key::kMs, up->ms},
                         {key::kReplyBytes, r.bytes.size()}};
            if (!up->tlsVersion.empty()) {
                said[key::kTls] = {{key::kTlsVersion, up->tlsVersion}};
            }
            line[key::kUpstream] = std::move(said);
        }
    }
    // Bytes that are not UTF-8 come out as U+FFFD: the line stays valid JSON.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

void RequestRecord::Write(const RecordEntry& entry) {
    const std::string line = Line(entry, m_codec) + "\n";
    const std::lock_guard lock(m_mutex);
    // The size before the write is where a partial line is cut back to: if 120 of 300 bytes reach
    // a file of 1000, it returns to 1000.
    struct stat before {};
    const bool sized = fstat(m_fd.Get(), &before) == 0;
    ssize_t n = 0;
    // A write interrupted by a signal before it wrote anything is simply repeated.
    do {
        n = ::write(m_fd.Get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size())) {
        return;
    }
    if (n > 0 && sized) {
        // Part of a line would join the next one: back to the last whole line.
        [[maybe_unused]] const int cut = ftruncate(m_fd.Get(), before.st_size);
    }
    // Reached after an error and after a partial write alike. The flag is not reset, so later
    // failures are silent.
    if (!m_failed) {
        m_errors << "error: cannot write the record " << m_path << "; serving goes on (said once)"
                 << std::endl;
    }
    m_failed = true;
}

}  // namespace zdv::server
