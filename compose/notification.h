#pragma once

#include <string>
#include <utility>
#include <vector>

#include "compose/protocol.h"

namespace zdv {

// One notification in 8-bit text: what a client composes and what the server reads back. A field
// whose name or value is empty stays out of the request, in place, so field N is still the Nth.
// The server never keeps a password here.
struct Notification {
    struct Field {
        std::string name;
        std::string value;
        bool operator==(const Field&) const = default;
    };
    std::string userName = kDefaultUserName;
    std::string password;
    std::string alarmType = kTransactionAlarmType;
    std::string moduleName = kDefaultModuleName;
    std::vector<Field> fields;
    bool operator==(const Notification&) const = default;
};

}  // namespace zdv
