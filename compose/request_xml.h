#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "compose/text8.h"
#include "compose/transaction_record_form.h"

namespace zdv {

// A value refused because its 8-bit text does not fit its buffer.
struct FieldTooLong {
    std::string field;  // the dialog's label, e.g. "Field 3 Value"
    std::size_t limit = 0;
    std::size_t length = 0;
    std::string Message() const;
};

struct RequestXmlResult {
    std::optional<std::string> text;      // the 8-bit request text
    std::optional<FieldTooLong> refused;  // set when a value was over its limit
};

// Composes the notification request document from the form. Neither text nor refusal means the
// document could not be built (the caller keeps what it showed before).
RequestXmlResult BuildRequestXml(const TransactionRecordForm& form, const Text8Codec& codec);

}  // namespace zdv
