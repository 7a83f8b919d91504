/*
 * Drives the alarm test dialog the way a user does, by typing into named controls, clicking
 * buttons and pressing keys, while local test servers play the remote end. Qt Test builds a new
 * dialog before each test function or data row and drops it afterwards. The dialog's message boxes
 * go to a hook that records them and asks the current answer function what to return, so a test
 * sets its server, inputs and answer first, then triggers the action. Checks then compare the
 * recorded boxes, the control texts and what the server received. Because sends, modal windows and
 * boxes can hold up the triggering call, several tests arm a timer beforehand that acts from
 * inside it.
 */
#include <sys/socket.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <atomic>

#include "app/about_dlg.h"
#include "app/alarm_test_dlg.h"
#include "app/exchange_bytes_dlg.h"
#include "app/ipv4_entry.h"
#include "app/wait_dlg.h"
#include "compose/request_xml.h"
#include "server/notification_server.h"
#include "tests/support/loopback.h"
#include "tests/support/requests.h"
#include "tests/support/standin.h"
#include "version/version.h"

using Box = CzdvATMPOSAlarmTestDlg::MessageBoxRequest;
using zdv::server::FaultMode;
using zdv::test::StandIn;

namespace {

// A complete reply with return code 0. The reply tests expect this exact text in the response box,
// and its code and description in the message box, so a change here has to be carried into those
// expectations.
const char* const kReply =
    "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
    "</RDescription></ResponseStandard></NResponse>";

}  // namespace

// Holds the dialog under test together with the record of its boxes. The private slots without a
// _data suffix, apart from init and cleanup, are the tests; a _data slot supplies the rows for the
// test of the same name.
class DialogTest : public QObject {
    Q_OBJECT

  private:
    // Declared before the dialog that is built with it, so that it is destroyed after the dialog.
    zdv::Text8Codec m_codec{"UTF-8"};
    std::unique_ptr<CzdvATMPOSAlarmTestDlg> m_dlg;
    // Boxes in the order the dialog asked for them. Tests that need a clean count midway clear it
    // themselves.
    std::vector<Box> m_boxes;
    // Starts as true so that the bytes view test fails if the view never opened and nothing was
    // measured.
    bool m_bytesViewScrolls = true;
    // Decides the return value of each box. The hook looks it up at the moment of the call, so a
    // test may replace it at any point after init.
    std::function<QMessageBox::StandardButton(const Box&)> m_answer;

    // Looks a control up by object name and type. A control of another type counts as missing,
    // while QWidget as the type accepts any widget.
    template <typename T>
    T* Find(const char* name) const {
        T* w = m_dlg->findChild<T*>(name);
        if (w == nullptr) {
            // qFatal ends the whole run, which is why callers use the returned pointer without a
            // null check.
            qFatal("no control %s", name);
        }
        return w;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QPlainTextEdit* XmlBox() const { return Find<QPlainTextEdit>("IDC_XML_TEXT"); }
    QPlainTextEdit* ResponseBox() const { return Find<QPlainTextEdit>("IDC_RESPONSE_TEXT"); }
    // Writes both the address and the port box. A test that needs a special value in either one
    // has to set it after this call, or fill the boxes separately.
    void PointAt(quint16 port) {
        Edit("IDC_SERVER_IP")->setText("127.0.0.1");
        Edit("IDC_PORT")->setText(QString::number(port));
    }
    std::vector<QString> Captions() const {
        std::vector<QString> c;
        for (const Box& b : m_boxes) c.push_back(b.caption);
        return c;
    }
    // Only prepares the repeat mode; the run itself starts when Send is clicked.
    void SelectRepeatMode(int intervalMs) {
        Edit("IDC_INTERVAL")->setText(QString::number(intervalMs));
        Find<QCheckBox>("IDC_SEND_MULTIPLE")->setChecked(true);
        // setChecked does not emit clicked, so the handler is called directly to have the interval
        // box follow the new state.
        m_dlg->OnSendMultipleTimes();
    }
    // Waits, bounded, while the event loop runs.
    static bool Eventually(const std::function<bool()>& done, int ms = 3000) {
        // Returns false when the time runs out, so callers that depend on the condition wrap the
        // call in QVERIFY.
        return QTest::qWaitFor(done, ms);
    }

  private slots:
    // Runs before each test function, and before each row of a data-driven one, so no control text
    // or recorded box carries over.
    void init() {
        m_boxes.clear();
        m_answer = [](const Box&) { return QMessageBox::Ok; };
        m_dlg = std::make_unique<CzdvATMPOSAlarmTestDlg>(m_codec);
        // The hook stands in for real message boxes, which would wait for a user. It records first
        // and answers second, so an answer function already finds its own box in the list.
        m_dlg->SetMessageBoxHook([this](const Box& b) {
            m_boxes.push_back(b);
            return m_answer(b);
        });
        m_dlg->show();
        m_dlg->activateWindow();
        // Focus and key tests need an active window; without this wait, hasFocus could still be
        // false when they ask.
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
    }
    void cleanup() {
        // Replaced before the dialog goes, because a test's own answer function may hold
        // references to locals that no longer exist. Yes to the confirmation lets a close go
        // through if the teardown asks for one.
        m_answer = [](const Box& b) {
            return b.caption == "Confirmation" ? QMessageBox::Yes : QMessageBox::Ok;
        };
        // The hook uses m_boxes and m_answer, which are declared after the dialog and so destroyed
        // before it. Dropping the dialog here means it is gone while both still exist.
        m_dlg.reset();
    }

    // Covers titles, texts and states before any input. The form test checks the same start values
    // for port, user name, module name and interval without a window.
    void freshDialogHasTheStartValues() {
        QCOMPARE(m_dlg->windowTitle(),
                 QString("Zadovar - ATM/POS Real Time Integration Test Application"));
        QCOMPARE(Edit("IDC_SERVER_IP")->text(), QString());
        QCOMPARE(Edit("IDC_PORT")->text(), QString("5500"));
        QVERIFY(Edit("IDC_PORT")->isReadOnly());
        QCOMPARE(Edit("IDC_USERNAME")->text(), QString("<username>"));
        QCOMPARE(Edit("IDC_PASSWORD")->text(), QString());
        QCOMPARE(Edit("IDC_PASSWORD")->echoMode(), QLineEdit::Password);
        QCOMPARE(Edit("IDC_MODULE_NAME")->text(), QString("ATM01"));
        QCOMPARE(Edit("IDC_INTERVAL")->text(), QString("1000"));
        for (const char* name : {"IDC_FIELD1_NAME", "IDC_FIELD3_NAME", "IDC_FIELD5_NAME",
                                 "IDC_FIELD1_VALUE", "IDC_FIELD4_VALUE", "IDC_FIELD5_VALUE"}) {
            QCOMPARE(Edit(name)->text(), QString());
        }
        QVERIFY(!Find<QCheckBox>("IDC_SEND_MULTIPLE")->isChecked());

        const auto* combo = Find<QComboBox>("IDC_ALARM_TYPE");
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->currentText(), QString("ATM_POS Transaction"));
        QVERIFY(!combo->isEditable());

        // The repeat controls exist but are hidden at the start. isHidden reports an explicit
        // hide, so the check does not depend on whether the parent window is on screen.
        for (const char* hidden :
             {"IDC_SEND_MULTIPLE", "IDC_INTERVAL", "IDC_INTERVAL_LABEL", "IDC_STOP"}) {
            QVERIFY2(Find<QWidget>(hidden)->isHidden(), hidden);
        }
        QVERIFY(!Edit("IDC_INTERVAL")->isEnabled());
        QVERIFY(!Find<QLabel>("IDC_INTERVAL_LABEL")->isEnabled());
        // The default button is the one that Enter in a line edit activates, which
        // enterInALineEditSendsToo relies on.
        QVERIFY(Find<QPushButton>("IDOK")->isDefault());
        QCOMPARE(Find<QPushButton>("IDOK")->text(), QString("Send XML to Server"));
        QCOMPARE(Find<QPushButton>("IDCANCEL")->text(), QString("Close"));
        QCOMPARE(Find<QPushButton>("IDC_CREATE_XML")->text(), QString("Create XML"));
        QVERIFY(XmlBox()->toPlainText().isEmpty());
        QVERIFY(ResponseBox()->toPlainText().isEmpty());
    }

    void tabOrderFollowsTheControlsTable() {
        // The expected order of the Tab key. Moving or adding a control in the dialog's order
        // means changing this list too.
        const QStringList expected = {"IDC_SERVER_IP",     "IDC_PORT",         "IDC_USERNAME",
                                      "IDC_PASSWORD",      "IDC_ALARM_TYPE",   "IDC_MODULE_NAME",
                                      "IDC_FIELD1_NAME",   "IDC_FIELD1_VALUE", "IDC_FIELD2_NAME",
                                      "IDC_FIELD2_VALUE",  "IDC_FIELD3_NAME",  "IDC_FIELD3_VALUE",
                                      "IDC_FIELD4_NAME",   "IDC_FIELD4_VALUE", "IDC_FIELD5_NAME",
                                      "IDC_FIELD5_VALUE",  "IDC_CREATE_XML",   "IDC_XML_TEXT",
                                      "IDC_SEND_MULTIPLE", "IDC_INTERVAL",     "IDOK",
                                      "IDC_STOP",          "IDCANCEL",         "IDC_RESPONSE_TEXT"};
        QStringList chain;
        QWidget* w = Edit("IDC_SERVER_IP");
        // The focus chain is a ring that also passes through widgets outside the list, so those
        // are skipped and repeats are dropped. The limit of 200 steps ends the walk if an expected
        // control is missing; the comparison then fails instead of the loop running on.
        for (int i = 0; i < 200 && chain.size() < expected.size(); ++i, w = w->nextInFocusChain()) {
            if (expected.contains(w->objectName()) && !chain.contains(w->objectName())) {
                chain << w->objectName();
            }
        }
        QCOMPARE(chain, expected);
    }

    void numberValidation_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // Two kinds of refusal: text that does not read as an integer, and an integer outside 1 to
        // 65535. The value 99999999999 gets the first message, while 65536, one past the upper
        // end, gets the second.
        const QString integer = "Enter an integer.";
        const QString range = "Enter an integer between 1 and 65535.";
        QTest::newRow("interval letters") << "IDC_INTERVAL"
                                          << "abc" << integer;
        QTest::newRow("interval empty") << "IDC_INTERVAL"
                                        << "" << integer;
        QTest::newRow("interval huge") << "IDC_INTERVAL"
                                       << "99999999999" << integer;
        QTest::newRow("interval zero") << "IDC_INTERVAL"
                                       << "0" << range;
        QTest::newRow("interval over") << "IDC_INTERVAL"
                                       << "65536" << range;
        QTest::newRow("port zero") << "IDC_PORT"
                                   << "0" << range;
        QTest::newRow("port text") << "IDC_PORT"
                                   << "55x" << integer;
    }
    void numberValidation() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, message);
        const StandIn server;
        // Has to come before the tested text is set, since it writes the port box that some rows
        // then overwrite.
        PointAt(server.Port());
        // The interval box is hidden and disabled as the dialog opens; show it as the repeat
        // mode would, so that it can take the focus.
        Edit("IDC_INTERVAL")->show();
        Edit("IDC_INTERVAL")->setEnabled(true);
        // The box under test is the only one with a bad value, so exactly one message is due and
        // the focus must land on that box.
        Edit(box.toLatin1())->setText(text);
        Find<QPushButton>("IDOK")->click();
        QCOMPARE(m_boxes.size(), std::size_t{1});
        QCOMPARE(m_boxes[0].text, message);
        QVERIFY(Edit(box.toLatin1())->hasFocus());
        // Gives a request sent by mistake time to arrive before the count is read.
        QTest::qWait(100);
        QCOMPARE(server.Requests(), std::uint64_t{0});  // nothing sent

        // Create XML reports the same and still composes.
        m_boxes.clear();
        Edit("IDC_USERNAME")->setText("after-failure");
        // The same bad value is still in its box, so the message appears again, but composing goes
        // ahead, unlike the send above.
        m_dlg->OnCreateXml();
        QCOMPARE(m_boxes.size(), std::size_t{1});
        QCOMPARE(m_boxes[0].text, message);
        QVERIFY(XmlBox()->toPlainText().startsWith("<NData><NRequestType>"));
    }

    // Sends four times with different contents of the XML box and compares the raw bytes the
    // server read. What is sent is the box as it stands, not the form composed anew.
    void wireCarriesTheXmlBoxTextAndOneZeroByte() {
        const zdv::test::ScriptedServer server(zdv::test::ScriptedServer::Reply(kReply));
        PointAt(server.Port());
        Edit("IDC_FIELD2_NAME")->setText("Amount");
        Edit("IDC_FIELD2_VALUE")->setText("9.99");
        m_dlg->OnCreateXml();
        // The empty first pair moves Amount to the second field, matching the two boxes filled
        // above.
        const std::string composed =
            zdv::test::Compose(zdv::test::WithFields({{}, {"Amount", "9.99"}}));
        QCOMPARE(XmlBox()->toPlainText().toStdString(), composed);

        Find<QPushButton>("IDOK")->click();  // as composed
        XmlBox()->setPlainText("<hand>typed & \u00e9</hand>");
        Find<QPushButton>("IDOK")->click();  // as typed
        XmlBox()->clear();
        Find<QPushButton>("IDOK")->click();  // empty box
        XmlBox()->setPlainText("via enter");
        XmlBox()->setFocus();
        QTest::keyClick(XmlBox(), Qt::Key_Return);  // Enter sends, no line break
        QCOMPARE(XmlBox()->toPlainText(), QString("via enter"));

        // The copy below is indexed up to 3, so it is taken only once all four requests are in.
        QVERIFY(Eventually([&] { return server.Requests().size() == 4; }));
        const auto requests = server.Requests();
        QCOMPARE(requests[0], composed + '\0');
        // The typed character U+00E9 goes out as the two UTF-8 bytes c3 a9, since the dialog was
        // built with a UTF-8 codec.
        QCOMPARE(requests[1], std::string("<hand>typed & \xc3\xa9</hand>") + '\0');
        // An empty box still sends one request, made of the closing zero byte alone.
        QCOMPARE(requests[2], std::string(1, '\0'));
        QCOMPARE(requests[3], std::string("via enter") + '\0');
        // The buffer holds the last send: nine characters of "via enter" plus the zero byte make
        // 10.
        QCOMPARE(m_dlg->SendBuffer().Count(), std::size_t{10});
    }

    void enterInALineEditSendsToo() {
        const zdv::test::ScriptedServer server(zdv::test::ScriptedServer::Reply(kReply));
        PointAt(server.Port());
        XmlBox()->setPlainText("x");
        Edit("IDC_FIELD3_VALUE")->setFocus();
        QTest::keyClick(Edit("IDC_FIELD3_VALUE"), Qt::Key_Return);
        QVERIFY(Eventually([&] { return server.Requests().size() == 1; }));
    }

    void replyIsReportedAndShownByTheTimer() {
        // Declared before the server so that it outlives the handler that writes it. It is atomic
        // because that handler blocks in recv while the test thread goes on, so the two run on
        // different threads.
        std::atomic<bool> closed{false};
        const zdv::test::ScriptedServer server([&closed](int fd, const std::string&) {
            zdv::test::WriteBytes(fd, kReply);
            char byte;
            // After replying, the handler reads until the dialog closes its end. The flag
            // therefore tells when the connection went away, not when the reply was sent.
            while (recv(fd, &byte, 1, 0) > 0) {
            }
            closed.store(true);
        });
        PointAt(server.Port());
        // This interval also sets how long the response box waits for its text: it must stay empty
        // until at least 300 ms after the send.
        Edit("IDC_INTERVAL")->setText("300");
        XmlBox()->setPlainText("<NData/>");
        QElapsedTimer sinceSend;
        qint64 filledAt = -1;
        connect(ResponseBox(), &QPlainTextEdit::textChanged, this,
                [&] { filledAt = sinceSend.elapsed(); });
        bool emptyWhenShown = false, filledWhileShown = false, openWhileShown = false;
        // Runs while the message box counts as open. It looks at the response box on entry, waits
        // 600 ms, twice the interval, and looks again, so the fill has to happen during the box
        // and not after it.
        m_answer = [&](const Box&) {
            emptyWhenShown = ResponseBox()->toPlainText().isEmpty();
            QTest::qWait(600);  // the box's own event loop runs timers
            filledWhileShown = ResponseBox()->toPlainText() == kReply;
            // The connection must still be open while the box is up; the last check of this test
            // waits for it to close afterwards.
            openWhileShown = !closed.load();
            return QMessageBox::Ok;
        };
        sinceSend.start();
        Find<QPushButton>("IDOK")->click();
        QCOMPARE(m_boxes.size(), std::size_t{1});
        QCOMPARE(m_boxes[0].caption, QString("Response From Server"));
        QCOMPARE(
            m_boxes[0].text,
            QString("Response from server\nReturn Code: 0\nDescription: Notification accepted"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::NoIcon);
        QVERIFY(emptyWhenShown);
        QVERIFY(filledWhileShown);
        // The clock starts before the click, so the time includes the exchange itself. Only the
        // lower bound is checked, which keeps a slow machine from failing the test.
        QVERIFY2(filledAt >= 300, qPrintable(QString::number(filledAt)));
        QVERIFY(openWhileShown);
        QVERIFY(Eventually([&] { return closed.load(); }));
    }

    void connectFailureLeavesTheResponseBoxAlone() {
        PointAt(zdv::test::UnusedPort());
        // With an interval of 50 ms, the wait of 200 ms below would let a pending fill overwrite
        // "earlier" if the failed send had started the timer.
        Edit("IDC_INTERVAL")->setText("50");
        ResponseBox()->setPlainText("earlier");
        Find<QPushButton>("IDOK")->click();
        QCOMPARE(m_boxes.size(), std::size_t{1});
        QCOMPARE(m_boxes[0].text, QString("Unable to connect to server."));
        QCOMPARE(m_boxes[0].caption, QString("Error"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        QTest::qWait(200);
        QCOMPARE(ResponseBox()->toPlainText(), QString("earlier"));
    }

    void overLongValueIsRefusedAndTheXmlBoxKeepsItsText() {
        XmlBox()->setPlainText("kept");
        // One character over the limit of 255, the number the message has to name.
        Edit("IDC_FIELD4_VALUE")->setText(QString(256, 'v'));
        // The name makes the pair complete. Without it the value would drop out of the request, as
        // the next test shows, and nothing would be refused.
        Edit("IDC_FIELD4_NAME")->setText("n");
        m_dlg->OnCreateXml();
        QCOMPARE(m_boxes.size(), std::size_t{1});
        QCOMPARE(m_boxes[0].caption, QString("Error"));
        QVERIFY(m_boxes[0].text.contains("Field 4 Value"));
        QVERIFY(m_boxes[0].text.contains("255"));
        QCOMPARE(XmlBox()->toPlainText(), QString("kept"));
    }

    void overLongHalfOfAnIncompletePairDropsOutWithoutARefusal() {
        Edit("IDC_FIELD2_NAME")->setText(QString(300, 'n'));   // no value: not in the request
        Edit("IDC_FIELD5_VALUE")->setText(QString(300, 'v'));  // no name: not in the request
        m_dlg->OnCreateXml();
        QVERIFY(m_boxes.empty());
        // Neither pair is complete, so the custom data comes out as an empty element.
        QVERIFY(XmlBox()->toPlainText().endsWith("<DataCustom/></NData>"));
    }

    // Enter on a focused push button is that button's, as in the platform's dialogs.
    void enterOnAFocusedButtonActivatesIt_data() {
        // Each row gives the button, the captions its boxes should have and whether a request
        // reaches the server. Only the Send row does.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Send") << "IDOK" << QStringList{"Response From Server"} << true;
        QTest::newRow("Create XML") << "IDC_CREATE_XML" << QStringList{} << false;
        QTest::newRow("Close") << "IDCANCEL" << QStringList{"Confirmation"} << false;
    }
    void enterOnAFocusedButtonActivatesIt() {
        QFETCH(QString, button);
        QFETCH(QStringList, captions);
        QFETCH(bool, sends);
        const zdv::test::ScriptedServer server(zdv::test::ScriptedServer::Reply(kReply));
        PointAt(server.Port());
        XmlBox()->setPlainText("typed");
        // No declines the question that the Close row raises, so the window has to be visible at
        // the end in all three rows.
        m_answer = [](const Box&) { return QMessageBox::No; };
        auto* target = Find<QPushButton>(button.toLatin1().constData());
        target->setFocus();
        // The key must reach the button as the focused control, so the test waits until the focus
        // has really moved.
        QVERIFY(Eventually([&] { return target->hasFocus(); }));
        QTest::keyClick(target, Qt::Key_Return);
        QStringList shown;
        for (const QString& c : Captions()) shown << c;
        QCOMPARE(shown, captions);
        // Composing replaces "typed" with a request, which shows that this button acted and not
        // the default one.
        if (button == "IDC_CREATE_XML") {
            QVERIFY(XmlBox()->toPlainText().startsWith("<NData>"));
        }
        QTest::qWait(100);  // a request would have been read by now
        QCOMPARE(server.Requests().size(), std::size_t{sends ? 1u : 0u});
        QVERIFY(m_dlg->isVisible());
    }

    void theFrameIsFixed() {
        const QSize start = m_dlg->size();
        QVERIFY(start.width() > 0 && start.height() > 0);
        // Equal minimum and maximum sizes are what pin the window; the two resize attempts, one
        // larger and one smaller, confirm that it does not move.
        QCOMPARE(m_dlg->minimumSize(), m_dlg->maximumSize());
        m_dlg->resize(start.width() + 200, start.height() + 150);
        QCoreApplication::processEvents();
        QCOMPARE(m_dlg->size(), start);
        m_dlg->resize(start.width() / 2, start.height() / 2);
        QCoreApplication::processEvents();
        QCOMPARE(m_dlg->size(), start);
    }

    void closingAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("close box") << "window";
    }
    void closingAsksFirst() {
        QFETCH(QString, how);
        // One way of closing per row, so that the button, the Escape key and the window's close
        // box go through the same checks.
        const auto close = [&] {
            if (how == "button") {
                Find<QPushButton>("IDCANCEL")->click();
            } else if (how == "escape") {
                QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
            } else {
                m_dlg->close();
            }
        };
        Edit("IDC_USERNAME")->setText("unchanged");
        // Declined first: the window and its contents must stay as they were. The same action is
        // then repeated with Yes.
        m_answer = [](const Box&) { return QMessageBox::No; };
        close();
        QCOMPARE(Captions(), std::vector<QString>{"Confirmation"});
        QCOMPARE(m_boxes[0].text, QString("Do you want to close the application"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(m_boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(m_dlg->isVisible());
        QCOMPARE(Edit("IDC_USERNAME")->text(), QString("unchanged"));

        m_answer = [](const Box&) { return QMessageBox::Yes; };
        close();
        QVERIFY(!m_dlg->isVisible());
        // Closing counts as a rejection whichever way it was asked for.
        QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    }

    void aboutOpensFromTheSystemMenu() {
        const QList<QAction*> actions = m_dlg->SystemMenu()->actions();
        // Expects a separator, the About entry and the bytes view entry, in this order; the index
        // below depends on it.
        QCOMPARE(actions.size(), 3);
        QVERIFY(actions[0]->isSeparator());
        QCOMPARE(actions[1]->text(), QString("&About..."));
        QCOMPARE(actions[2]->objectName(), QString("IDM_EXCHANGE_BYTES"));

        QString title, version;
        bool hasIcon = false;
        // Runs from inside the modal About window. It is a named std::function so that it can
        // schedule itself again every 20 ms until that window is the active one, then reads it and
        // clicks it shut.
        std::function<void()> closeAbout = [&] {
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (about == nullptr) {
                QTimer::singleShot(20, closeAbout);
                return;
            }
            title = about->windowTitle();
            version = about->findChild<QLabel*>("labelVersion")->text();
            hasIcon = !about->findChild<QLabel*>("IDR_MAINFRAME")->pixmap().isNull();
            about->findChild<QPushButton*>("IDOK")->click();
        };
        // Armed before the trigger, because trigger returns only after the window has closed. In
        // the other order, nothing would close it.
        QTimer::singleShot(20, closeAbout);
        actions[1]->trigger();
        QCOMPARE(title, QString("About"));
        QCOMPARE(version, QString::fromLatin1(zdv::kVersion));
        QVERIFY(hasIcon);
    }

    // --- a single send that waits -------------------------------------------------------------

    void aWaitingSendKeepsTheWindowServingAndCancelEndsItAsItsFailure_data() {
        // The two rows wait at different stages. A server that accepts but stays silent fails in
        // the receive, and the response box then shows that failure. An unanswered connect fails
        // earlier and leaves "earlier" in the box.
        QTest::addColumn<bool>("blackHole");
        QTest::addColumn<QString>("waitsFor");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("responseBox");
        QTest::newRow("silent server") << false << "Waiting for the reply from 127.0.0.1:"
                                       << "Unable to receive responce from server"
                                       << "Unable to receive responce from server";
        QTest::newRow("connect nobody answers") << true << "Connecting to 127.0.0.1:"
                                                << "Unable to connect to server."
                                                << "earlier";
    }
    void aWaitingSendKeepsTheWindowServingAndCancelEndsItAsItsFailure() {
        QFETCH(bool, blackHole);
        QFETCH(QString, waitsFor);
        QFETCH(QString, failure);
        QFETCH(QString, responseBox);
        const StandIn silent(FaultMode::Silent);
        const zdv::test::BlackHole hole;
        // Both endpoints exist in either row; only the port decides which one the dialog meets.
        PointAt(blackHole ? hole.Port() : silent.Port());
        Edit("IDC_INTERVAL")->setText("50");
        XmlBox()->setPlainText("<NData/>");
        ResponseBox()->setPlainText("earlier");

        QElapsedTimer since;
        qint64 firstServedAt = -1, cancelledAt = -1, boxAt = -1;
        bool servedWhileWaiting = false, typedWhileWaiting = false, lockedWhileWaiting = false;
        QString waitText;
        // A zero timer set before the click can fire only if the send lets the event loop run.
        // SendWaiting being true at that moment proves that the event was served during the send.
        QTimer::singleShot(0, this, [&] {
            firstServedAt = since.elapsed();
            servedWhileWaiting = m_dlg->SendWaiting();
        });
        // Polls every 10 ms until the wait window is visible, then probes the dialog and cancels.
        // If the window does not appear within 5 seconds, closing the dialog ends the send, and
        // the caption check fails because of the extra confirmation.
        std::function<void()> cancelWhenShown = [&] {
            CWaitDlg* wait = m_dlg->WaitWindow();
            if (wait == nullptr || !wait->isVisible()) {
                if (since.elapsed() > 5000) {  // bounded: closing ends the send all the same
                    Find<QPushButton>("IDCANCEL")->click();
                    return;
                }
                QTimer::singleShot(10, this, cancelWhenShown);
                return;
            }
            waitText = wait->findChild<QLabel*>("IDC_WAIT_TEXT")->text();
            QTest::keyClicks(XmlBox(), "x");
            // "<NData/>" has 8 characters, so 9 means that the typed x arrived while the send was
            // still waiting.
            typedWhileWaiting = XmlBox()->toPlainText().size() == 9;
            // Send is disabled meanwhile, so a second send cannot start inside the first.
            lockedWhileWaiting = !Find<QPushButton>("IDOK")->isEnabled();
            cancelledAt = since.elapsed();
            wait->findChild<QPushButton*>("IDC_WAIT_CANCEL")->click();
        };
        QTimer::singleShot(10, this, cancelWhenShown);
        // Notes when the error box appears, for the timing logged at the end. The Yes serves the
        // fallback that closes the dialog.
        m_answer = [&](const Box& b) {
            boxAt = since.elapsed();
            return b.caption == "Confirmation" ? QMessageBox::Yes : QMessageBox::Ok;
        };
        since.start();
        Find<QPushButton>("IDOK")->click();

        QVERIFY(servedWhileWaiting);
        QVERIFY(typedWhileWaiting);
        QVERIFY(lockedWhileWaiting);
        QVERIFY2(waitText.startsWith(waitsFor), qPrintable(waitText));
        // Cancelling gives the ordinary failure box and no other, with the same text as a failure
        // that was not cancelled.
        QCOMPARE(Captions(), std::vector<QString>{"Error"});
        QCOMPARE(m_boxes[0].text, failure);
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(ResponseBox()->toPlainText(), responseBox);
        QVERIFY(!m_dlg->SendWaiting());
        // The wait window still exists after the send, only hidden; compare
        // aQuickReplyShowsNoWaitWindow, where it is null.
        QVERIFY(!m_dlg->WaitWindow()->isVisible());
        QVERIFY(Find<QPushButton>("IDOK")->isEnabled());
        qInfo("send to first event served %lld ms; cancel to the error box %lld ms", firstServedAt,
              boxAt - cancelledAt);
    }

    void aQuickReplyShowsNoWaitWindow() {
        const StandIn server;
        PointAt(server.Port());
        XmlBox()->setPlainText("<NData/>");
        Find<QPushButton>("IDOK")->click();
        QCOMPARE(Captions(), std::vector<QString>{"Response From Server"});
        // Null, not merely hidden: a quick exchange must not even create the window.
        QVERIFY(m_dlg->WaitWindow() == nullptr);
        QVERIFY(!m_dlg->SendWaiting());
    }

    void closingDuringAWaitingSendAsksAndEndsWithinASecond() {
        const StandIn silent(FaultMode::Silent);
        PointAt(silent.Port());
        XmlBox()->setPlainText("<NData/>");
        QElapsedTimer since;
        qint64 closedAt = -1;
        m_answer = [](const Box& b) {
            return b.caption == "Confirmation" ? QMessageBox::Yes : QMessageBox::Ok;
        };
        // Fires 700 ms into the send, from within the click on Send below, and records the time
        // just before it asks to close.
        QTimer::singleShot(700, this, [&] {
            closedAt = since.elapsed();
            Find<QPushButton>("IDCANCEL")->click();
        });
        since.start();
        Find<QPushButton>("IDOK")->click();
        const qint64 ended = since.elapsed() - closedAt;
        // The confirmation is the only box. The send that was cut short must not report its own
        // error on top of it.
        QCOMPARE(Captions(), std::vector<QString>{"Confirmation"});
        QVERIFY(!m_dlg->isVisible());
        QVERIFY(!m_dlg->SendWaiting());
        QVERIFY2(ended < 1000, qPrintable(QString::number(ended)));
        qInfo("close during a wait to the end of the send %lld ms", ended);
    }

    // --- the address box and the bytes view --------------------------------------------------

    void anAddressOver255StaysAsTypedAndIsRefusedVisibly() {
        const StandIn server;
        QLineEdit* box = Edit("IDC_SERVER_IP");
        box->clear();
        // Typed key by key, because setText would bypass the validation of each keystroke that
        // this test is about.
        QTest::keyClicks(box, "127.0.0.300");
        QCOMPARE(box->text(), QString("127.0.0.300"));
        QCOMPARE(QToolTip::text(), OverRangeMessage(300));
        QVERIFY(OverRangeMessage(300).contains("300"));
        QVERIFY(OverRangeMessage(300).contains("between 0 and 255"));
        // The port is set on its own, since PointAt would replace the address just typed.
        Edit("IDC_PORT")->setText(QString::number(server.Port()));
        XmlBox()->setPlainText("<NData/>");
        Find<QPushButton>("IDOK")->click();
        QCOMPARE(m_boxes.size(), std::size_t{1});
        QCOMPARE(m_boxes[0].text, OverRangeMessage(300));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Warning);
        QTest::qWait(100);
        QCOMPARE(server.Requests(), std::uint64_t{0});
        QCOMPARE(box->text(), QString("127.0.0.300"));

        // Removing the last digit turns 300 into 30, which is acceptable again.
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(box->text(), QString("127.0.0.30"));
        QVERIFY(box->hasAcceptableInput());
        // After 30 the digit 1 is taken and gives 301, although it is over 255. The digits 2, 3
        // and 4 would each make a fourth digit and are dropped.
        QTest::keyClicks(box, "1234");
        QCOMPARE(box->text(), QString("127.0.0.301"));  // four digits are no number of an address
    }

    // Escape has two meanings: during a send it ends the wait, as here, and otherwise it asks to
    // close, as in closingAsksFirst.
    void escapeWhileASendWaitsCancelsTheWaitAndDoesNotAskToClose() {
        const StandIn silent(FaultMode::Silent);
        PointAt(silent.Port());
        XmlBox()->setPlainText("<NData/>");
        m_answer = [](const Box&) { return QMessageBox::Ok; };
        QTimer::singleShot(200, this, [this] { QTest::keyClick(m_dlg.get(), Qt::Key_Escape); });
        Find<QPushButton>("IDOK")->click();
        QCOMPARE(Captions(), std::vector<QString>{"Error"});
        QCOMPARE(m_boxes[0].text, QString("Unable to receive responce from server"));
        QVERIFY(m_dlg->isVisible());
        QVERIFY(!m_dlg->SendWaiting());
    }

    void theBytesViewShowsTheLastExchangeAsItWentOverTheWire() {
        // Opens the bytes view, reads it and returns its text. The timer runs inside the view's
        // modal loop and closes it, so trigger returns only after text has been filled and the
        // reference to it is still valid.
        const auto shown = [this] {
            QString text;
            QTimer::singleShot(20, this, [this, &text] {
                auto* view = qobject_cast<CExchangeBytesDlg*>(QApplication::activeModalWidget());
                if (view == nullptr) {
                    return;
                }
                auto* edit = view->findChild<QPlainTextEdit*>("IDC_BYTES_TEXT");
                text = edit->toPlainText();
                // Both dumps, printable column included, without scrolling.
                m_bytesViewScrolls = edit->horizontalScrollBar()->maximum() > 0 ||
                                     edit->verticalScrollBar()->maximum() > 0;
                view->findChild<QPushButton*>("IDOK")->click();
            });
            m_dlg->SystemMenu()->findChild<QAction*>("IDM_EXCHANGE_BYTES")->trigger();
            return text;
        };
        QCOMPARE(shown(), QString("Nothing has been sent yet."));

        const StandIn server;
        PointAt(server.Port());
        Edit("IDC_FIELD1_NAME")->setText("Name");
        // A character outside ASCII tells the encoded bytes from the characters: its single letter
        // must show as two bytes in the dump.
        Edit("IDC_FIELD1_VALUE")->setText(QString::fromUtf8("Zo\u00eb"));
        m_dlg->OnCreateXml();
        Find<QPushButton>("IDOK")->click();
        const QString text = shown();
        // A blank line separates the request from the reply, so two parts are expected.
        const QStringList sections = text.split("\n\n");
        QCOMPARE(sections.size(), 2);
        const QByteArray sent(m_dlg->SendBuffer().Data(),
                              static_cast<qsizetype>(m_dlg->SendBuffer().Count()));
        QVERIFY2(sections[0].startsWith(QString("Request as sent: %1 bytes\n").arg(sent.size())),
                 qPrintable(text));
        // The dump, read back into bytes, must equal the send buffer in full, including the
        // closing zero byte.
        QCOMPARE(DumpedBytes(sections[0]), sent);
        QVERIFY(sent.contains("Zo\xc3\xab"));  // the locale's bytes, as they went
        QVERIFY(sent.endsWith('\0'));
        QVERIFY2(sections[1].startsWith("Reply as received: "), qPrintable(text));
        QVERIFY(DumpedBytes(sections[1]).startsWith("<NResponse><ResponseStandard><RCode>"));
        QVERIFY(!m_bytesViewScrolls);
    }

    // The bytes a dump shows: the hexadecimal columns of each line, read back.
    static QByteArray DumpedBytes(const QString& section) {
        // Takes a parameter and returns a value, so Qt Test does not run it as a test although it
        // stands among the slots.
        QByteArray bytes;
        // The first line is the heading with the byte count and is left out.
        for (const QString& line : section.split('\n').mid(1)) {
            // The first bar marks the start of the printable column. A line without one holds no
            // bytes.
            const qsizetype bar = line.indexOf('|');
            if (bar < 0) {
                continue;
            }
            // Skips the nine characters in front of the hexadecimal columns and stops at the bar;
            // doubled spaces between columns yield no entries. The columns 3c 4e, for example,
            // give back the characters <N.
            for (const QString& hex : line.mid(9, bar - 9).split(' ', Qt::SkipEmptyParts)) {
                bytes.append(static_cast<char>(hex.toInt(nullptr, 16)));
            }
        }
        return bytes;
    }

    // --- the repeat mode -------------------------------------------------------------------

    void checkBoxEnablesTheIntervalAtOnce() {
        auto* check = Find<QCheckBox>("IDC_SEND_MULTIPLE");
        check->setChecked(true);
        // Called after each change of the check box, since setChecked does not emit clicked. The
        // interval and its label must follow in both directions.
        m_dlg->OnSendMultipleTimes();
        QVERIFY(Edit("IDC_INTERVAL")->isEnabled());
        QVERIFY(Find<QLabel>("IDC_INTERVAL_LABEL")->isEnabled());
        check->setChecked(false);
        m_dlg->OnSendMultipleTimes();
        QVERIFY(!Edit("IDC_INTERVAL")->isEnabled());
        QVERIFY(!Find<QLabel>("IDC_INTERVAL_LABEL")->isEnabled());
    }

    void repeatingLocksTheInputsUntilStop() {
        const StandIn server;
        PointAt(server.Port());
        XmlBox()->setPlainText("<NData/>");
        SelectRepeatMode(50);
        Find<QPushButton>("IDOK")->click();
        QVERIFY(m_dlg->RepeatRunning());
        // Checked twice, disabled during the run and enabled after Stop, so a control added here
        // is covered in both states.
        const char* const locked[] = {"IDC_SERVER_IP",    "IDC_PORT",         "IDC_USERNAME",
                                      "IDC_PASSWORD",     "IDC_MODULE_NAME",  "IDC_ALARM_TYPE",
                                      "IDC_FIELD1_NAME",  "IDC_FIELD5_NAME",  "IDC_FIELD1_VALUE",
                                      "IDC_FIELD4_VALUE", "IDC_FIELD5_VALUE", "IDC_SEND_MULTIPLE",
                                      "IDC_INTERVAL",     "IDC_CREATE_XML",   "IDOK"};
        for (const char* name : locked) {
            QVERIFY2(!Find<QWidget>(name)->isEnabled(), name);
        }
        QVERIFY(Find<QWidget>("IDC_STOP")->isEnabled());
        // These stay usable during a run, so that the texts can be read and the dialog can still
        // be closed.
        for (const char* untouched :
             {"IDC_XML_TEXT", "IDC_RESPONSE_TEXT", "IDCANCEL", "IDC_INTERVAL_LABEL"}) {
            QVERIFY2(Find<QWidget>(untouched)->isEnabled(), untouched);
        }
        // At least three requests show that the sending repeats and did not stop after the first.
        QVERIFY(Eventually([&] { return server.Requests() >= 3; }));
        QTest::keyClick(XmlBox(), Qt::Key_Return);  // the disabled Send does not fire
        QVERIFY(m_boxes.empty());

        Find<QPushButton>("IDC_STOP")->click();
        for (const char* name : locked) {
            QVERIFY2(Find<QWidget>(name)->isEnabled(), name);
        }
        QVERIFY(!Find<QWidget>("IDC_STOP")->isEnabled());
        // Stop gives the controls back at once, but the run may end a little later, so its end is
        // waited for before the count is taken.
        QVERIFY(Eventually([&] { return !m_dlg->RepeatRunning(); }));
        const auto after = server.Requests();
        // Four intervals of 50 ms; a run that was still alive would have raised the count by then.
        QTest::qWait(200);
        QCOMPARE(server.Requests(), after);
        QVERIFY2(m_boxes.empty(), "no box from the worker");
    }

    void repeatFailuresNeverOpenABox() {
        PointAt(zdv::test::UnusedPort());
        SelectRepeatMode(10);
        Find<QPushButton>("IDOK")->click();
        // With an interval of 10 ms this leaves room for repeated failures. A single send to such
        // a port opens an error box, but a run must not.
        QTest::qWait(200);
        Find<QPushButton>("IDC_STOP")->click();
        QVERIFY(Eventually([&] { return !m_dlg->RepeatRunning(); }));
        QVERIFY(m_boxes.empty());
    }

    void slowReplyLeavesTheResponseBoxEmpty() {
        // The delay of 400 is longer than the repeat interval of 100 chosen below, so the replies
        // come too late to be shown.
        const StandIn server(FaultMode::Delay, 400);
        PointAt(server.Port());
        XmlBox()->setPlainText("<NData/>");
        ResponseBox()->setPlainText("earlier");
        SelectRepeatMode(100);
        Find<QPushButton>("IDOK")->click();
        // The old text has to be cleared first; otherwise the later check for an empty box would
        // not tell a late reply from a box left alone.
        QVERIFY(Eventually([&] { return ResponseBox()->toPlainText().isEmpty(); }, 1000));
        QVERIFY(Eventually([&] { return server.Requests() >= 3; }));
        QCOMPARE(ResponseBox()->toPlainText(), QString());
        Find<QPushButton>("IDC_STOP")->click();
    }

    void closingDuringARunEndsItWithinASecond_data() {
        QTest::addColumn<bool>("blackHole");
        QTest::newRow("silent server") << false;
        QTest::newRow("address that never answers") << true;
    }
    void closingDuringARunEndsItWithinASecond() {
        QFETCH(bool, blackHole);
        const StandIn silent(FaultMode::Silent);
        const zdv::test::BlackHole hole;
        PointAt(blackHole ? hole.Port() : silent.Port());
        SelectRepeatMode(1000);
        Find<QPushButton>("IDOK")->click();
        // Lets the run get into its exchange, so that the close meets a send that is still waiting
        // for its peer.
        QTest::qWait(300);
        QVERIFY(m_dlg->RepeatRunning());
        // Needed before the click, because the answer set in init is Ok, not the Yes that confirms
        // closing.
        m_answer = [](const Box&) { return QMessageBox::Yes; };
        QElapsedTimer t;
        t.start();
        Find<QPushButton>("IDCANCEL")->click();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        // Checked without waiting, unlike after Stop: by the time the click returns, the run must
        // already be over.
        QVERIFY(!m_dlg->RepeatRunning());
        QVERIFY(!m_dlg->isVisible());
    }
};

// Supplies main with a QApplication, which the widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
