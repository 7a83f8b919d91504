#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zdv {

// A value as it may be shown: when it holds 11 digits or more, all but the first 6 and the last 4
// become '*'; with fewer, all but the last 4. Other characters stay as they are.
std::string MaskedValue(std::string_view value);

// The request or reply text with the values of the custom fields named in `names` masked, in
// place: nothing else changes, a byte. Text that is not XML comes back as it is.
std::string MaskFields(std::string_view xml, const std::vector<std::string>& names);

// The values (references resolved) that the XML text gives the custom fields named in `names`,
// in the order they stand; none when the text is not XML.
std::vector<std::string> MaskedFieldValues(std::string_view xml,
                                           const std::vector<std::string>& names);

}  // namespace zdv
