/*
 * Turns a JSON object of element paths and tests into checks, and answers whether an XML tree
 * passes them. ReadElementChecks parses a key into an ElementPath and gives its value to
 * ReadElementTest; whatever they refuse leaves as a json_read::Fault, so malformed paths and
 * patterns never reach the matching stage. ElementCheck::Holds later walks the path from the root,
 * joins the found element's own text and puts it to the test. Number tests go through ReadDecimal,
 * which is stricter than the standard parser it calls.
 */
#include "match/element_check.h"

#include <algorithm>
#include <charconv>

#include "base/number_text.h"

namespace zdv {
namespace {

// Bytes from 0x80 up pass, so UTF-8 names are taken without decoding them. The rule is looser than
// XML's own: a name may start with a digit here.
bool NameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool Name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), NameChar);
}

}  // namespace

// Pieces are joined in document order: the text "5", a child element and the text "0" read as
// "50". An empty node has no children and gives an empty string.
std::string ElementText(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

// "DParam[ParamName=Amount]/ParamVal" becomes two steps: DParam, where ParamName reads Amount,
// then ParamVal without a condition.
Expected<ElementPath, std::string> ElementPath::Parse(std::string_view text) {
    ElementPath path;
    path.m_text = std::string(text);
    const auto refuse = [&text](const std::string& why) {
        return Unexpected{"path \"" + std::string(text) + "\" " + why +
                          " (write Child/Child, or Child[Name=Text] to choose among repeated "
                          "ones)"};
    };
    if (text.empty()) {
        return refuse("is empty");
    }
    // The bound includes text.size() so that a trailing "/" still yields one more, empty step,
    // which is refused: "A/" does not pass as "A".
    for (std::size_t at = 0; at <= text.size();) {
        // The separator is the first "/" outside a step's brackets.
        std::size_t end = at;
        // A "/" within brackets belongs to the condition's text: "A[B=x/y]/C" splits into
        // "A[B=x/y]" and "C".
        for (bool inside = false; end < text.size() && (inside || text[end] != '/'); ++end) {
            inside = text[end] == '[' ? true : text[end] == ']' ? false : inside;
        }
        const std::string_view step = text.substr(at, end - at);
        Step s;
        const auto open = step.find('[');
        s.name = std::string(step.substr(0, open));
        if (!Name(s.name)) {
            return refuse("has a step without an element name");
        }
        if (open != std::string_view::npos) {
            const std::string_view cond = step.substr(open + 1);
            const auto eq = cond.find('=');
            if (cond.empty() || cond.back() != ']' || eq == std::string_view::npos ||
                !Name(cond.substr(0, eq))) {
                return refuse("has a step whose [Name=Text] is not closed or names no child");
            }
            s.whereChild = std::string(cond.substr(0, eq));
            // The 2 covers the "=" and the closing bracket: "ParamName=Amount]" has 17 characters
            // with "=" at 9, leaving 17 - 9 - 2 = 6 for "Amount". The check above puts "]" after
            // the "=", so this cannot go below zero. Only the first "=" splits; later ones stay in
            // the text.
            s.whereText = std::string(cond.substr(eq + 1, cond.size() - eq - 2));
        }
        path.m_steps.push_back(std::move(s));
        if (end == text.size()) {
            break;
        }
        at = end + 1;
    }
    return path;
}

// Each step settles on the first child that fits and never goes back: for "A/B", when the first A
// has no B, the result is an empty node even if a second A has one. A condition with an empty text
// also accepts an element that lacks the named child.
pugi::xml_node ElementPath::Find(pugi::xml_node root) const {
    pugi::xml_node at = root;
    for (const Step& step : m_steps) {
        pugi::xml_node next;
        for (pugi::xml_node child : at.children(step.name.c_str())) {
            if (step.whereChild.empty() ||
                ElementText(child.child(step.whereChild.c_str())) == step.whereText) {
                next = child;
                break;
            }
        }
        if (!next) {
            return {};
        }
        at = next;
    }
    return at;
}

// The form is checked by hand because from_chars alone would also take "1e3", ".5" or "inf". Here
// "-12.5" splits into "12" and "5" and passes, while "5.", ".5", a lone sign and surrounding
// spaces give nothing.
std::optional<double> ReadDecimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    const auto dot = digits.find('.');
    const std::string_view whole = digits.substr(0, dot);
    const std::string_view places =
        dot == std::string_view::npos ? std::string_view{} : digits.substr(dot + 1);
    const auto allDigits = [](std::string_view d) {
        return d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (whole.empty() || !allDigits(whole) || !allDigits(places) ||
        (dot != std::string_view::npos && places.empty())) {
        return std::nullopt;
    }
    // from_chars accepts a leading minus but no plus, so only the plus is dropped. The text is not
    // empty here, as an empty whole part has already returned.
    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Well-formed digits can still fail here, when the number is out of a double's range.
    if (ec != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

bool ElementTest::Bounded() const {
    return gt || ge || lt || le;
}

// The decimal is read only when a bound will use it.
bool ElementTest::Holds(std::string_view text) const {
    return Holds(text, Bounded() ? ReadDecimal(text) : std::nullopt);
}

// The caller must pass the number read from this same text; without one, a bounded test fails. A
// test with nothing set passes for any text.
bool ElementTest::Holds(std::string_view text, std::optional<double> number) const {
    if (equals && text != *equals) {
        return false;
    }
    if (regex && !regex->Search(text)) {
        return false;
    }
    if (!Bounded()) {
        return true;
    }
    const auto& v = number;
    return v && (!gt || *v > *gt) && (!ge || *v >= *ge) && (!lt || *v < *lt) && (!le || *v <= *le);
}

std::string ElementTest::Words() const {
    std::string words;
    const auto add = [&words](const std::string& w) {
        words += (words.empty() ? "" : " and ") + w;
    };
    if (equals) {
        add("equal to \"" + *equals + "\"");
    }
    if (regex) {
        add("matching /" + regex->Text() + "/");
    }
    // Bounds are listed in this fixed order, whatever order the JSON had.
    for (const auto& [op, bound] :
         {std::pair{">", gt}, std::pair{">=", ge}, std::pair{"<", lt}, std::pair{"<=", le}}) {
        if (bound) {
            add(std::string(op) + " " + Shortest(*bound));
        }
    }
    return words;
}

// A missing element fails even where an empty text would pass the test.
bool ElementCheck::Holds(pugi::xml_node root) const {
    const pugi::xml_node element = path.Find(root);
    return element && test.Holds(ElementText(element));
}

ElementTest ReadElementTest(const json_read::Json& t, const std::string& where) {
    using json_read::Fault;
    json_read::Object(t, where);
    json_read::OnlyKeys(t, {"equals", "regex", "gt", "ge", "lt", "le"}, where);
    // An empty object is refused because the test it makes would pass for any text.
    if (t.empty()) {
        throw Fault{where +
                    R"( needs "equals", "regex" or a number test ("gt", "ge", "lt", "le"))"};
    }
    ElementTest test;
    if (t.contains("equals")) {
        const auto& e = t["equals"];
        // An integer is compared by its decimal digits, so 0 and "0" make the same test.
        test.equals = e.is_number_integer() ? std::to_string(e.get<long long>())
                                            : json_read::Text(e, where + " \"equals\"");
    }
    if (t.contains("regex")) {
        auto compiled = UserPattern::Compile(json_read::Text(t["regex"], where + " \"regex\""));
        if (!compiled) {
            throw Fault{where + " \"regex\": " + compiled.error()};
        }
        // UserPattern can be moved but not copied; sharing it keeps ElementTest copyable, and
        // copies use one compiled pattern.
        test.regex = std::make_shared<const UserPattern>(std::move(*compiled));
    }
    // The pairs hold pointers to the test's fields, so the loop writes the bounds in place; a key
    // left out leaves its bound unset.
    for (const auto& [key, bound] : {std::pair{"gt", &test.gt}, std::pair{"ge", &test.ge},
                                     std::pair{"lt", &test.lt}, std::pair{"le", &test.le}}) {
        if (!t.contains(key)) {
            continue;
        }
        if (!t[key].is_number()) {
            throw Fault{where + " \"" + key + "\" must be a number"};
        }
        *bound = t[key].get<double>();
    }
    return test;
}

// Checks keep the order in which the object yields its keys. The first bad path or test throws, so
// no partial list is returned.
std::vector<ElementCheck> ReadElementChecks(const json_read::Json& object,
                                            const std::string& where) {
    json_read::Object(object, where);
    std::vector<ElementCheck> checks;
    for (const auto& [key, test] : object.items()) {
        auto path = ElementPath::Parse(key);
        if (!path) {
            throw json_read::Fault{where + ": " + path.error()};
        }
        std::string at = where;
        at += " \"" + key + "\"";
        checks.push_back({std::move(*path), ReadElementTest(test, at)});
    }
    return checks;
}

}  // namespace zdv
