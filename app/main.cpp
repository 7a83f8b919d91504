#include "app/alarm_test_app.h"
#include "app/usage.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (const auto exitCode = AnswerInfoOptions(argc, argv)) {
        return *exitCode;
    }
    if (const auto refused = RefuseBeforeDisplay(argc, argv)) {
        return *refused;
    }
    CzdvATMPOSAlarmTestApp app(argc, argv);
    // Qt has taken its own options out of argv: anything left is neither ours nor Qt's.
    if (argc > 1) {
        std::fprintf(stderr, "error: unknown option %s (see --help)\n", argv[1]);
        return 2;
    }
    if (!app.InitInstance()) {
        return 0;
    }
    return app.exec();
}
