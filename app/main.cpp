#include "app/alarm_test_app.h"
#include "app/usage.h"

int main(int argc, char** argv) {
    if (const auto exitCode = AnswerInfoOptions(argc, argv)) {
        return *exitCode;
    }
    CzdvATMPOSAlarmTestApp app(argc, argv);
    if (!app.InitInstance()) {
        return 0;
    }
    return app.exec();
}
