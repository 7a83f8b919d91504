#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/xml_check.h"

namespace zdv::server {

// One text element of a request, as read: whether it was there, and its text (UTF-8, the text of
// everything inside it).
struct Leaf {
    bool present = false;
    std::string text;
    // Plain: everything between its start and end tags, at [begin, end) of the document, is
    // text and references (no CDATA, comment or markup). Other text there, which the parser takes
    // as it stands, gives the same document with only this text changed.
    bool plain = false;
    std::size_t begin = 0, end = 0;
};

// What the stand-in reads of a request in one streaming pass: the notification's elements where
// the request's layout puts them, and what departs from that layout. Nothing else is kept, so a
// hostile document costs little beyond its own size, whatever its shape.
struct RequestParts {
    std::optional<XmlError> error;  // not well-formed: nothing else is meaningful
    std::string root;
    Leaf requestType, userName, password, alarmType, moduleName;
    bool auth = false, dataStandard = false, dataCustom = false;
    struct Param {
        Leaf name, value;
    };
    std::vector<Param> params;  // the first kMaxKeptParams, in order
    std::size_t paramCount = 0;
    // Departures from the layout, in document order (the first few): for strict checking to
    // refuse and lenient checking to note.
    struct Departure {
        std::string path;  // e.g. "NData/NType"
        std::string what;  // e.g. "is out of order"
    };
    std::vector<Departure> departures;
};

inline constexpr std::size_t kMaxKeptParams = 16;

// Every text element kept, in the layout's order.
struct Leaves {
    std::array<Leaf*, 5 + 2 * kMaxKeptParams> at{};
    std::size_t count = 0;
    Leaf** begin() { return at.data(); }
    Leaf** end() { return at.data() + count; }
};
Leaves LeavesOf(RequestParts& parts);

// Reads UTF-8 request text.
RequestParts ReadRequestParts(std::string_view utf8);

}  // namespace zdv::server
