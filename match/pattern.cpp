/*
 * Wraps RE2 so that a pattern is compiled once and then only matched. Compile hands out an object
 * only after RE2 accepted the pattern, so Search and FirstGroup need no error path.
 */
#include "match/pattern.h"

#include <re2/re2.h>

namespace zdv {
namespace {

// Enough for any pattern of kMostBytes; RE2 refuses one whose program would need more.
constexpr std::int64_t kMostMemory = std::int64_t{8} << 20;

}  // namespace

Expected<UserPattern, std::string> UserPattern::Compile(std::string_view pattern) {
    if (pattern.size() > kMostBytes) {
        return Unexpected{"the pattern is " + std::to_string(pattern.size()) +
                          " bytes long; at most " + std::to_string(kMostBytes) + " are taken"};
    }
    RE2::Options options;
    // RE2 would otherwise log a bad pattern itself; the caller gets the error as a value instead.
    options.set_log_errors(false);
    options.set_max_mem(kMostMemory);
    auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) {
        return Unexpected{re->error()};
    }
    return UserPattern(std::string(pattern), std::move(re));
}

UserPattern::UserPattern(std::string text, std::unique_ptr<re2::RE2> re)
    : m_text(std::move(text)), m_re(std::move(re)) {}
// These are defined here because the header only declares re2::RE2, and unique_ptr needs the whole
// type to delete it.
UserPattern::UserPattern(UserPattern&&) noexcept = default;
UserPattern& UserPattern::operator=(UserPattern&&) noexcept = default;
UserPattern::~UserPattern() = default;

bool UserPattern::Search(std::string_view text) const {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *m_re);
}

std::optional<std::string> UserPattern::FirstGroup(std::string_view text) const {
    re2::StringPiece groups[2];
    // Slot 0 is the whole match and slot 1 the first group. On "id=42", "id=([0-9]+)" gives "42"
    // and "id=[0-9]+" gives "id=42".
    const int wanted = m_re->NumberOfCapturingGroups() > 0 ? 2 : 1;
    if (!m_re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                     groups, wanted)) {
        return std::nullopt;
    }
    const re2::StringPiece& got = groups[wanted - 1];
    return std::string(got.data(), got.size());
}

}  // namespace zdv
