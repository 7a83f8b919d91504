#pragma once

#include <string>

#include "compose/transaction_record_form.h"

namespace zdv::test {

// The request a fresh form composes (alarm type set as the dialog sets it), in UTF-8.
std::string ComposedRequest();

// Every pair filled, 100-character names and values: the form the composing figures use.
TransactionRecordForm FullForm();

}  // namespace zdv::test
