#include "app/usage.h"

#include <cstdio>
#include <string_view>

#include "version/version.h"

namespace {

constexpr const char* kHelp =
    R"(Desktop test tool for the real-time ATM/POS notification interface of the Zadovar server.
Usage: zdvATMPOSAlarmTest [OPTIONS] [QT OPTIONS]

Fill in the server's IPv4 address, the user name and password, the alarm type, the module name
and up to five custom name/value fields; Create XML composes the notification request, which
can be inspected and edited; Send XML to Server sends it over TCP (the text and one zero byte)
and shows the server's raw reply and the return code and description read from it.

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit

Qt's own options (-platform, -style, ...) are taken as well.

)";

}  // namespace

std::optional<int> AnswerInfoOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            std::fputs(zdv::ExitStatusHelp(kDialogExitMeanings).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("zdvATMPOSAlarmTest (zdvATMPOSAlarmTest) %s\n", zdv::kVersion);
            return 0;
        }
    }
    return std::nullopt;
}
