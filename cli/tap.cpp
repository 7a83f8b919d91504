/*
 * Turns arbitrary text into a single line, byte by byte; both functions share Escape, and the TAP
 * variant deals with '#' itself before falling back to it.
 */
#include "cli/tap.h"

#include <cstdio>

namespace zdv::cli {
namespace {

void Escape(std::string& out, unsigned char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    // Bytes from 0x80 up are appended as they are, so UTF-8 text stays whole. Five chars hold the
    // backslash, the x, two digits and the ending zero: byte 0x1B becomes \x1B.
    if (c < 0x20 || c == 0x7F) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        return;
    }
    out += static_cast<char>(c);
}

}  // namespace

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        Escape(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string TapDescription(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '#') {
            out += "\\#";
        } else {
            Escape(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

}  // namespace zdv::cli
