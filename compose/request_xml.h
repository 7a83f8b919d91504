#pragma once

#include <cstddef>
#include <string>

#include "base/expected.h"
#include "compose/notification.h"
#include "compose/text8.h"

namespace zdv {

// Why no request text came out: a value that does not fit its buffer, or a document that could
// not be built (the caller then keeps what it showed before, and says nothing).
struct ComposeError {
    enum class Kind { TooLong, NotBuilt };
    Kind kind = Kind::NotBuilt;
    std::string field;  // TooLong: the dialog's label, e.g. "Field 3 Value"
    std::size_t limit = 0;
    std::size_t length = 0;
    std::string Message() const;
};

// Composes the notification request document, in 8-bit text. Each value counts up to its first
// zero byte; a field goes in only when both its name and its value are non-empty.
Expected<std::string, ComposeError> BuildRequestXml(const Notification& notification,
                                                    const Text8Codec& codec);

}  // namespace zdv
