#include "cli/plan.h"

#include "base/number_text.h"
#include "compose/xml_root.h"

namespace zdv::cli {

std::string ExpectedWords(const Expectation& e, const Text8Codec& codec) {
    std::string words;
    const auto add = [&words](const std::string& w) { words += (words.empty() ? "" : ", ") + w; };
    if (e.code) {
        add("code \"" + codec.ToDom(*e.code) + "\"");
    }
    if (e.description) {
        add("description \"" + codec.ToDom(*e.description) + "\"");
    }
    if (e.descriptionRegex) {
        add("description matching /" + e.descriptionRegex->Text() + "/");
    }
    for (const ElementCheck& check : e.elements) {
        add(check.path.Text() + " " + check.test.Words());
    }
    if (e.maxMs) {
        add("within " + Shortest(*e.maxMs) + " ms");
    }
    return words;
}

bool Meets(const Expectation& expect, const ExchangeResult& result, std::string_view reply,
           double ms, const Text8Codec& codec) {
    if (!result.report) {
        return false;
    }
    if (expect.code && result.report->code != *expect.code) {
        return false;
    }
    if (expect.description && result.report->description != *expect.description) {
        return false;
    }
    if (expect.descriptionRegex &&
        !expect.descriptionRegex->Search(codec.ToDom(result.report->description))) {
        return false;
    }
    if (expect.maxMs && ms > *expect.maxMs) {
        return false;
    }
    if (expect.elements.empty()) {
        return true;
    }
    const auto root = LoadXml(reply, codec);
    if (!root) {
        return false;
    }
    for (const ElementCheck& check : expect.elements) {
        if (!check.Holds(root->Element())) {
            return false;
        }
    }
    return true;
}

}  // namespace zdv::cli
