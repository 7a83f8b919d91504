#include "app/alarm_test_app.h"

int main(int argc, char** argv) {
    CzdvATMPOSAlarmTestApp app(argc, argv);
    if (!app.InitInstance()) {
        return 0;
    }
    return app.exec();
}
