// Renders the main dialog off screen into a PNG, as a user sees it after Create XML and a reply:
// for the README and for looking at the layout without a display.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include "app/alarm_test_dlg.h"
#include "compose/text8.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--about]\n", argv[0]);
        return 2;
    }
    const zdv::Text8Codec codec;
    CzdvATMPOSAlarmTestDlg dialog(codec);
    dialog.findChild<QLineEdit*>("IDC_SERVER_IP")->setText("127.0.0.1");
    dialog.findChild<QLineEdit*>("IDC_USERNAME")->setText("teller7");
    dialog.findChild<QLineEdit*>("IDC_PASSWORD")->setText("secret");
    dialog.findChild<QLineEdit*>("IDC_FIELD1_NAME")->setText("CardNumber");
    dialog.findChild<QLineEdit*>("IDC_FIELD1_VALUE")->setText("4111********1111");
    dialog.findChild<QLineEdit*>("IDC_FIELD2_NAME")->setText("Amount");
    dialog.findChild<QLineEdit*>("IDC_FIELD2_VALUE")->setText("120.00");
    dialog.OnCreateXml();
    dialog.findChild<QPlainTextEdit*>("IDC_RESPONSE_TEXT")
        ->setPlainText(
            "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification "
            "accepted</RDescription></ResponseStandard></NResponse>");
    dialog.show();
    app.processEvents();
    const bool ok = dialog.grab().save(argv[1]);
    return ok ? 0 : 1;
}
