#pragma once

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json_read.h"
#include "match/pattern.h"

namespace zdv {

// Where an element stands under a document's root: child names with "/" between them, any step
// choosing among repeated elements by a child's text: DataCustom/DParam[ParamName=Amount]/ParamVal.
class ElementPath {
  public:
    static Expected<ElementPath, std::string> Parse(std::string_view text);
    // The first element the path reaches under `root`; an empty node when none does.
    pugi::xml_node Find(pugi::xml_node root) const;
    const std::string& Text() const { return m_text; }

  private:
    struct Step {
        std::string name;
        std::string whereChild;  // empty: the first element of that name
        std::string whereText;
    };
    std::string m_text;
    std::vector<Step> m_steps;
};

// What an element's text must be: equal to a text, matching a pattern, a decimal within bounds;
// each key given has to hold. A text that does not read as a decimal meets no number test.
struct ElementTest {
    std::optional<std::string> equals;  // UTF-8
    std::shared_ptr<const UserPattern> regex;
    std::optional<double> gt, ge, lt, le;

    bool Holds(std::string_view text) const;
    // The same with the text's decimal already read (nothing when it reads as none).
    bool Holds(std::string_view text, std::optional<double> number) const;
    // Whether a number test is given.
    bool Bounded() const;
    // In words: `equal to "0"`, `matching /^A/`, `> 5 and <= 10`.
    std::string Words() const;
};

struct ElementCheck {
    ElementPath path;
    ElementTest test;
    // Whether the element is there and its text passes.
    bool Holds(pugi::xml_node root) const;
};

// An element's own text (its text and CDATA children, not its descendants'), in the DOM's UTF-8.
std::string ElementText(pugi::xml_node element);

// The text as a decimal: an optional sign, digits, an optional point and digits.
std::optional<double> ReadDecimal(std::string_view text);

// {"PATH": {"equals": ...} | {"regex": ...} | {"gt": 1, "le": 9}, ...} as a scenario or a script
// writes it; a bad path, key or pattern is a Fault naming `where` and the path.
std::vector<ElementCheck> ReadElementChecks(const json_read::Json& object,
                                            const std::string& where);
ElementTest ReadElementTest(const json_read::Json& test, const std::string& where);

}  // namespace zdv
