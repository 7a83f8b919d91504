#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace re2 {
class RE2;
}

namespace zdv {

// A regular expression a user wrote (a scenario's expectation), on RE2: matching takes time
// linear in the text whatever the pattern, and a pattern too large to compile within a bounded
// memory is refused when it is read, never while a run goes on.
class UserPattern {
  public:
    // The longest pattern taken, in bytes: far past any a person writes, well short of one that
    // could exhaust the compiler.
    static constexpr std::size_t kMostBytes = 4096;

    // The pattern, or why it cannot be used (RE2's own words).
    static Expected<UserPattern, std::string> Compile(std::string_view pattern);

    UserPattern(UserPattern&&) noexcept;
    UserPattern& operator=(UserPattern&&) noexcept;
    ~UserPattern();

    // Whether the pattern matches anywhere in `text` (UTF-8).
    bool Search(std::string_view text) const;
    // The text of the first group (the whole match when the pattern has none), if it matches.
    std::optional<std::string> FirstGroup(std::string_view text) const;
    const std::string& Text() const { return m_text; }

  private:
    UserPattern(std::string text, std::unique_ptr<re2::RE2> re);
    std::string m_text;
    std::unique_ptr<re2::RE2> m_re;
};

}  // namespace zdv
