// Arbitrary bytes as a server's reply: reading them must never crash, and a report, when there is
// one, must be shown exactly once.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/reply_report.h"

namespace {

class CountingServices : public zdv::DialogServices {
  public:
    std::u16string IpAddressText() override { return u""; }
    void ArmReplyTimer(int) override {}
    void ShowMessage(std::u16string_view, std::u16string_view, zdv::MessageIcon) override {
        ++shown;
    }
    void DebugOutput(std::u16string_view) override { ++shown; }
    int shown = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zdv::Text8Codec utf8("UTF-8");
    static const zdv::Text8Codec latin1("ISO-8859-1");
    const std::string_view reply(reinterpret_cast<const char*>(data), size > 512 ? 512 : size);
    for (const zdv::Text8Codec* codec : {&utf8, &latin1}) {
        CountingServices services;
        const auto report = zdv::ReportReply(
            reply, size % 2 == 0 ? zdv::ReportMode::Interactive : zdv::ReportMode::Quiet, services,
            *codec);
        if (services.shown != (report ? 1 : 0)) {
            std::abort();
        }
    }
    return 0;
}
