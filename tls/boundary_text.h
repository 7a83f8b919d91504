#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "tls/module.h"

namespace zdv::tls {

// `text` into `into`, cut to its room on a UTF-8 character's boundary; allocates nothing, so it
// may report an allocation's failure.
inline void WriteText(zdv_tls_text into, std::string_view text) noexcept {
    if (into.data == nullptr || into.size == 0) {
        return;
    }
    std::size_t n = text.size() < into.size ? text.size() : into.size - 1;
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0U) == 0x80U) {
        --n;
    }
    std::memcpy(into.data, text.data(), n);
    into.data[n] = '\0';
}

}  // namespace zdv::tls
