// Arbitrary bytes as a server's reply: reading them must never crash, and a report, when there is
// one, must be shown exactly once.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/cycle_report.h"
#include "exchange/reply_report.h"

namespace {

class CountingSink : public zdv::ReportSink {
  public:
    void ArmReplyTimer(int) override {}
    void Report(Kind, std::string_view) override { ++shown; }
    int shown = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zdv::Text8Codec utf8("UTF-8");
    static const zdv::Text8Codec latin1("ISO-8859-1");
    const std::string_view reply(reinterpret_cast<const char*>(data), size > 512 ? 512 : size);
    for (const zdv::Text8Codec* codec : {&utf8, &latin1}) {
        CountingSink sink;
        zdv::ReplyBuffer buffer;
        zdv::CycleReport events(buffer, sink, 0);
        const auto report = zdv::ReadReply(reply, *codec);
        events.Replied(reply, report);
        if (sink.shown != (report ? 1 : 0) || buffer.Text() != reply) {
            std::abort();
        }
    }
    return 0;
}
