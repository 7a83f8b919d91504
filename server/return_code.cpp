/*
 * Looks codes up in the one table that also feeds the help, so a row added there is at once
 * recognised, described and listed.
 */
#include "server/return_code.h"

#include <algorithm>
#include <iterator>

namespace zdv::server {

namespace {

const CodeMeaning* Find(int code) {
    // The search compares the `code` member; the end pointer becomes null so that callers have one
    // test for "not found".
    const auto* at = std::ranges::find(kReturnCodes, code, &CodeMeaning::code);
    return at == std::end(kReturnCodes) ? nullptr : at;
}

}  // namespace

bool IsServerCode(int code) {
    return Find(code) != nullptr;
}

const char* DescribeCode(int code) {
    const CodeMeaning* meaning = Find(code);
    return meaning != nullptr ? meaning->text : "Unknown error";
}

std::string ReturnCodesHelp() {
    std::string help = "\nReturn codes in replies:\n";
    for (const CodeMeaning& m : kReturnCodes) {
        help += "  " + std::to_string(m.code) + "  " + m.text + m.when + "\n";
    }
    return help + "\n";
}

}  // namespace zdv::server
