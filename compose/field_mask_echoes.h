#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zdv {

// The values a request sent for masked fields, hidden wherever they come back: a reply that
// echoes one, a description, anything an output writes from them.
class EchoMask {
  public:
    // A value shorter than this is masked in its own field only: hidden everywhere, a code or a
    // short word of any text would go with it.
    static constexpr std::size_t kShortest = 4;

    // The values that the request `xml` (as sent) gives the fields named in `names`.
    static EchoMask OfRequest(std::string_view xml, const std::vector<std::string>& names);

    // A value sent for a masked field (left to its own field when shorter than kShortest).
    void Add(std::string_view value);
    bool Empty() const { return m_hidden.empty(); }

    // Every value in `text`, as it is and XML-escaped, masked as MaskedValue masks it.
    void Hide(std::string& text) const;

  private:
    struct Hidden {
        std::string found;
        std::string shown;
    };
    void Keep(std::string found, std::string shown);
    std::vector<Hidden>
        m_hidden;  // the longest first, so a value inside another hides no part of it
};

}  // namespace zdv
