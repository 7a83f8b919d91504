#include "app/alarm_test_app.h"

#include <QIcon>

#include "app/alarm_test_dlg.h"
#include "compose/text8.h"
#include "version/version.h"

CzdvATMPOSAlarmTestApp::CzdvATMPOSAlarmTestApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("zdvATMPOSAlarmTest");
    setApplicationVersion(QString::fromLatin1(zdv::kVersion));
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
