/*
 * Decides from the arguments and environment alone whether the program answers, refuses or goes on
 * to its dialog. main calls AnswerInfoOptions first, so help works with no display, then
 * RefuseBeforeDisplay, which checks the arguments against the Qt tables before it looks for a
 * display. In both, an empty result means go on and a value is the exit status.
 */
#include "app/usage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "version/version.h"

namespace {

// The blank line at the end sets it apart from the exit status list printed right after it.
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

// Qt's own command-line options (QGuiApplication and QApplication), with one dash or two; those
// that take the next argument as their value first.
constexpr std::string_view kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",   "qmljsdebugger",
    "qwindowgeometry", "geometry",    "qwindowtitle",  "title",    "qwindowicon",
    "icon",     "display",            "name",          "session",  "style",
    "stylesheet", "graphicssystem"};
// A name that takes a separate value must go in the table above instead, or its value would be
// refused as an unknown option.
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "testability", "nograb",
                                         "dograb"};

// The option's name without its dashes and any "=value"; empty for an argument that is none.
std::string_view OptionName(std::string_view arg) {
    // A lone "-" gives the empty name, which is in neither table, so RefuseBeforeDisplay refuses
    // it.
    if (arg.size() < 2 || arg[0] != '-') {
        return {};
    }
    // "--style=fusion" loses its two dashes and then everything from the "=", leaving "style".
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    return arg.substr(0, arg.find('='));
}

template <std::size_t N>
bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
    return std::ranges::find(names, name) != std::end(names);
}

// A variable that is set but empty counts as not set.
bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The platform plugin Qt will load: -platform's value, else QT_QPA_PLATFORM's, else its own
// default (xcb, or wayland where a compositor is found).
std::string_view Platform(int argc, char** argv) {
    // The bound keeps argv[i + 1] a real argument; a -platform standing last falls through to the
    // environment.
    for (int i = 1; i + 1 < argc; ++i) {
        if (OptionName(argv[i]) == "platform") {
            return argv[i + 1];
        }
    }
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    return chosen != nullptr ? chosen : "";
}

bool HasDisplay(std::string_view platform) {
    if (platform.empty()) {
        return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    }
    // Only the start is compared, so a longer name such as "wayland-egl" is matched below too.
    if (platform.starts_with("xcb")) {
        return Set("DISPLAY");
    }
    if (platform.starts_with("wayland")) {
        return Set("WAYLAND_DISPLAY");
    }
    return true;  // offscreen, vnc, eglfs...: no display variable to look for
}

}  // namespace

std::optional<int> RefuseBeforeDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = OptionName(argv[i]);
        const bool takesValue = OneOf(name, kQtValueOptions);
        if (takesValue || OneOf(name, kQtFlags)) {
            // Adds one only when the value is a separate argument: "-style fusion" skips both
            // words, "-style=fusion" just itself. Without the skip, "fusion" would be refused as
            // unknown.
            i += takesValue && std::string_view(argv[i]).find('=') == std::string_view::npos;
            continue;
        }
        std::fprintf(stderr, "error: unknown option %s (see --help)\n", argv[i]);
        return 2;
    }
    // Comes after the arguments, so a mistyped option gives 2 even where there is no display.
    if (!HasDisplay(Platform(argc, argv))) {
        std::fputs("error: no display to open the dialog on (DISPLAY is not set); run it under "
                   "Xvfb: xvfb-run -a zdvATMPOSAlarmTest\n",
                   stderr);
        return 3;
    }
    return std::nullopt;
}

std::optional<int> AnswerInfoOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Found wherever it stands, even after an unknown option; the first of these options
        // decides.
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
