// Renders the main dialog off screen into a PNG, as a user sees it after Create XML and a reply:
// for the README and for looking at the layout without a display. --wait and --bytes render the
// wait window and the bytes view instead.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include <string>

#include "app/alarm_test_dlg.h"
#include "app/exchange_bytes_dlg.h"
#include "app/wait_dlg.h"
#include "compose/text8.h"

namespace {

bool Save(QWidget& window, QApplication& app, const char* path) {
    window.show();
    app.processEvents();
    return window.grab().save(path);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--wait | --bytes]\n", argv[0]);
        return 2;
    }
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "--wait") {
        CWaitDlg wait;
        wait.SetText("Waiting for the reply from 127.0.0.1:5500...");
        return Save(wait, app, argv[1]) ? 0 : 1;
    }
    if (mode == "--bytes") {
        const std::string request = std::string("<NData><Amount>Zo\xc3\xab</Amount></NData>") + '\0';
        const std::string reply =
            "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification "
            "accepted</RDescription></ResponseStandard></NResponse>";
        CExchangeBytesDlg bytes(request, reply);
        return Save(bytes, app, argv[1]) ? 0 : 1;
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
    return Save(dialog, app, argv[1]) ? 0 : 1;
}
