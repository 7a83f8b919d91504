// Arbitrary bytes as what users write and files hold: a template, a data file, a text to mask.
// Reading must never crash; a template that reads renders; masking changes no length and no byte
// but digits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compose/field_mask.h"
#include "template/data_file.h"
#include "template/template_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto t = zdv::tmpl::TemplateText::Parse(text)) {
        zdv::tmpl::Random random = zdv::tmpl::MakeRandom(size, 0);
        zdv::tmpl::Variables vars;
        zdv::tmpl::RequestDraw draw;
        draw.seq = size;
        draw.unixMs = static_cast<std::int64_t>(size) * 1'000'003;
        draw.random = &random;
        draw.vars = &vars;
        t->ForEach([](zdv::tmpl::Placeholder& p) {
            if (p.kind == zdv::tmpl::Kind::Csv) {
                p.kind = zdv::tmpl::Kind::Env;  // no data file here
            }
        });
        std::string out;
        t->Render(draw, zdv::tmpl::Escape::Xml, out);
    }
    (void)zdv::tmpl::DataFile::Parse(text, "fuzz.csv");
    const std::string masked = zdv::MaskFields(text, {"Card"});
    if (masked.size() != text.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (masked[i] != text[i] && !(masked[i] == '*' && text[i] >= '0' && text[i] <= '9')) {
            std::abort();
        }
    }
    return 0;
}
