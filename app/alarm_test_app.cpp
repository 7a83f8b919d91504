#include "alarm_test_app.h"

#include <QIcon>

#include "alarm_test_dlg.h"
#include "text8.h"

CzdvATMPOSAlarmTestApp::CzdvATMPOSAlarmTestApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("zdvATMPOSAlarmTest");
    setApplicationVersion("15.11.27.01");
    setDesktopFileName("zdvATMPOSAlarmTest");
    setWindowIcon(QIcon(":/res/zdvATMPOSAlarmTest.png"));
}

bool CzdvATMPOSAlarmTestApp::InitInstance() {
    // QApplication has set the process locale from the environment: its 8-bit encoding is ours.
    const zdv::Text8Codec codec;
    CzdvATMPOSAlarmTestDlg dialog(codec);
    dialog.exec();
    return false;
}
