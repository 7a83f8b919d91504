/*
 * Formats bytes as a hex dump, sixteen to a line, building the hex and character columns in one
 * pass.
 */
#include "app/hex_dump.h"

#include <cstdio>

namespace zdv {

std::string HexDump(std::string_view bytes) {
    constexpr std::size_t kPerLine = 16;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += kPerLine) {
        const std::string_view line = bytes.substr(at, kPerLine);
        char offset[24];
        std::snprintf(offset, sizeof offset, "%08zx ", at);
        out += offset;
        std::string shown;
        for (std::size_t i = 0; i < kPerLine; ++i) {
            if (i == kPerLine / 2) {
                out += ' ';
            }
            // A short last line is padded with three blanks per missing byte, the width of " 41",
            // so its character column stays aligned.
            if (i >= line.size()) {
                out += "   ";
                continue;
            }
            // Through unsigned char, 0xff prints as ff and is not sign-extended.
            const auto byte = static_cast<unsigned char>(line[i]);
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            out += hex;
            shown += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
        }
        out += "  |" + shown + "|\n";
    }
    return out;
}

}  // namespace zdv
