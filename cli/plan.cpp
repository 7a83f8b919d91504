#include "cli/plan.h"

namespace zdv::cli {

std::string ExpectedWords(const Expectation& e, const Text8Codec& codec) {
    std::string words;
    if (e.code) {
        words += "code \"" + codec.ToDom(*e.code) + "\"";
    }
    if (e.description) {
        words += (words.empty() ? "" : ", ") + std::string("description \"") +
                 codec.ToDom(*e.description) + "\"";
    }
    if (e.descriptionRegex) {
        words += (words.empty() ? "" : ", ") + std::string("description matching /") +
                 e.descriptionRegex->Text() + "/";
    }
    return words;
}

bool Meets(const Expectation& expect, const ExchangeResult& result, const Text8Codec& codec) {
    if (!result.report) {
        return false;
    }
    if (expect.code && result.report->code != *expect.code) {
        return false;
    }
    if (expect.description && result.report->description != *expect.description) {
        return false;
    }
    return !expect.descriptionRegex ||
           expect.descriptionRegex->Search(codec.ToDom(result.report->description));
}

}  // namespace zdv::cli
