/*
 * Runs the main window: it moves values between the controls and m_form, composes the request
 * text, and sends what stands in the text box either once or repeatedly. A single send starts
 * m_cycle and waits in a nested event loop, so the window stays responsive until the cycle's end
 * quits that loop. The repeat mode hands m_worker its own copy of the inputs and returns at once.
 * Both work with m_replyBuffer, which a one-shot timer later copies into the response box; during
 * a single send that display is put off until the wait ends. Closing must end both senders first.
 */
#include "app/alarm_test_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QToolTip>

#include "app/about_dlg.h"
#include "app/exchange_bytes_dlg.h"
#include "app/ipv4_entry.h"
#include "app/single_send_events.h"
#include "app/wait_dlg.h"
#include "compose/request_xml.h"
#include "exchange/exchange.h"
#include "repeat/input_controls.h"
#include "report/cycle_report.h"
#include "ui_alarm_test_dlg.h"

namespace {

constexpr const char* kValidationCaption = "zdvATMPOSAlarmTest";
// A reply this quick shows no wait window at all.
constexpr int kWaitWindowAfterMs = 500;

}  // namespace

CzdvATMPOSAlarmTestDlg::CzdvATMPOSAlarmTestDlg(const zdv::Text8Codec& codec, QWidget* parent)
    : QDialog(parent),
      m_hIcon(":/res/zdvATMPOSAlarmTest.png"),
      m_ui(std::make_unique<Ui::IDD_ZDVATMPOSALARMTEST_DIALOG>()),
      m_codec(codec),
      m_messageBoxes(
          [this](int delayMs) { SetReplyTimer(delayMs); },
          [this](zdv::ReportSink::Kind kind, const QString& text) { ShowReport(kind, text); },
          codec),
      m_debugLines(*this, [this](int delayMs) { SetReplyTimer(delayMs); }),
      m_cycle([this](std::function<void()> task) {
          // Queued even when the caller is already on this thread, so tasks run from the event
          // loop in the order they were posted. Qt drops those still pending when the dialog is
          // destroyed.
          QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
      }),
      m_worker(m_replyBuffer, m_debugLines, codec) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The validator only limits typing. Text it calls Intermediate can stay in the box, which is
    // why OnSendToServer checks the address again.
    m_ui->IDC_SERVER_IP->setValidator(new Ipv4EntryValidator(this));
    connect(m_ui->IDC_SERVER_IP, &QLineEdit::textEdited, this,
            &CzdvATMPOSAlarmTestDlg::SayWhyAddressIsRefused);
    // The pattern also accepts an empty box and any length; ExchangeNumber refuses those when the
    // value is read.
    m_ui->IDC_INTERVAL->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
    for (QPlainTextEdit* box : {m_ui->IDC_XML_TEXT, m_ui->IDC_RESPONSE_TEXT}) {
        box->installEventFilter(this);
    }
    ApplyDialogUnits();
    // A fixed frame, as a dialog template gives: the size its layout and font ask for, no more.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    m_replyTimer.setSingleShot(true);
    m_replyTimer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    connect(&m_replyTimer, &QTimer::timeout, this, [this] { OnTimer(REPLY_TIMER_ID); });
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &CzdvATMPOSAlarmTestDlg::ShowWaitWindow);
    connect(m_ui->IDOK, &QPushButton::clicked, this, &CzdvATMPOSAlarmTestDlg::OnSendToServer);
    connect(m_ui->IDC_STOP, &QPushButton::clicked, this, &CzdvATMPOSAlarmTestDlg::OnStop);
    connect(m_ui->IDC_SEND_MULTIPLE, &QCheckBox::clicked, this,
            &CzdvATMPOSAlarmTestDlg::OnSendMultipleTimes);
    connect(m_ui->IDC_CREATE_XML, &QPushButton::clicked, this,
            &CzdvATMPOSAlarmTestDlg::OnCreateXml);
    connect(m_ui->IDCANCEL, &QPushButton::clicked, this, &CzdvATMPOSAlarmTestDlg::OnCloseClicked);
    OnInitDialog();
}

CzdvATMPOSAlarmTestDlg::~CzdvATMPOSAlarmTestDlg() {
    // Both senders are ended in the body, while the buffers, the sinks and the codec reference
    // they work with still exist; the members are destroyed only after it.
    m_cycle.Abandon();
    m_worker.Shutdown();
}

// Minimum sizes in dialog units (a quarter of the average character width, an eighth of the line
// height), so that the boxes keep their proportions at any font size or screen density.
void CzdvATMPOSAlarmTestDlg::ApplyDialogUnits() {
    const QFontMetricsF fm(font());
    // With an average character width of 7 pixels, 100 units give 7 * 100 / 4 = 175 pixels. The
    // cast drops any fraction.
    const auto x = [&fm](double units) {
        return static_cast<int>(fm.averageCharWidth() * units / 4);
    };
    // With a line height of 16 pixels, 95 units give 16 * 95 / 8 = 190 pixels.
    const auto y = [&fm](double units) { return static_cast<int>(fm.height() * units / 8); };
    const std::pair<QWidget*, double> widths[] = {
        {m_ui->IDC_SERVER_IP, 100}, {m_ui->IDC_PORT, 51},        {m_ui->IDC_USERNAME, 84},
        {m_ui->IDC_PASSWORD, 84},   {m_ui->IDC_ALARM_TYPE, 110}, {m_ui->IDC_MODULE_NAME, 84},
        {m_ui->IDC_INTERVAL, 62},
    };
    for (const auto& [widget, units] : widths) {
        widget->setMinimumWidth(x(units));
    }
    for (const char* name :
         {"IDC_FIELD1_NAME", "IDC_FIELD2_NAME", "IDC_FIELD3_NAME", "IDC_FIELD4_NAME",
          "IDC_FIELD5_NAME", "IDC_FIELD1_VALUE", "IDC_FIELD2_VALUE", "IDC_FIELD3_VALUE",
          "IDC_FIELD4_VALUE", "IDC_FIELD5_VALUE"}) {
        // The controls are looked up by object name at run time, so one renamed in the form must
        // be renamed in this list too; the compiler will not notice a mismatch.
        findChild<QWidget*>(name)->setMinimumWidth(x(78));
    }
    m_ui->IDC_XML_TEXT->setMinimumSize(x(286), y(95));
    m_ui->IDC_RESPONSE_TEXT->setMinimumSize(x(288), y(83));
    m_ui->IDC_CREATE_XML->setMinimumWidth(x(114));
    m_ui->IDOK->setMinimumWidth(x(114));
    m_ui->IDC_STOP->setMinimumWidth(x(114));
}

void CzdvATMPOSAlarmTestDlg::OnInitDialog() {
    // Members go to the controls first, so the window opens with the form's initial values and the
    // enabled states set below agree with the check box.
    UpdateData(false);

    // Linux offers no window-manager system menu to extend: the entry lives in the dialog's
    // context menu, which Alt+Space opens as well.
    m_systemMenu = new QMenu(this);
    // QMenu by default hides a separator with nothing above it; this keeps the one added next
    // visible.
    m_systemMenu->setSeparatorsCollapsible(false);
    m_systemMenu->addSeparator();
    QAction* about = m_systemMenu->addAction(tr("&About..."));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    QAction* bytes = m_systemMenu->addAction(tr("Last Exchange &Bytes..."));
    bytes->setObjectName("IDM_EXCHANGE_BYTES");
    connect(bytes, &QAction::triggered, this, [this] { OnSysCommand(IDM_EXCHANGE_BYTES); });
    auto* altSpace = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(altSpace, &QShortcut::activated, this,
            [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

    setWindowIcon(m_hIcon);

    m_ui->IDC_ALARM_TYPE->addItem(zdv::kTransactionAlarmType);
    m_ui->IDC_ALARM_TYPE->setCurrentIndex(0);

    m_ui->IDC_INTERVAL->setEnabled(m_form.m_bSendMultiple != 0);
    m_ui->IDC_INTERVAL_LABEL->setEnabled(m_form.m_bSendMultiple != 0);

    // Hidden controls still take part: DoDataExchange goes on reading the check box and the
    // interval, so their values must stay valid although nobody sees them.
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{m_ui->IDC_SEND_MULTIPLE, m_ui->IDC_INTERVAL,
                                         m_ui->IDC_INTERVAL_LABEL, m_ui->IDC_STOP}) {
        hidden->hide();
    }
}

bool CzdvATMPOSAlarmTestDlg::UpdateData(bool saveAndValidate) {
    return DoDataExchange(saveAndValidate);
}

// When saving, the member changes only after the text has parsed and lies within low to high, both
// included: for the port, 1 and 65535 pass, 0 and 65536 do not. On failure the member keeps its
// old value, the operator gets a message, and the box takes the focus with its text selected for
// retyping.
bool CzdvATMPOSAlarmTestDlg::ExchangeNumber(bool save, QLineEdit* box, int& member, int low,
                                            int high) {
    if (!save) {
        box->setText(QString::number(member));
        return true;
    }
    bool ok = false;
    // A number too large for an int, such as 99999999999, also fails here, so it gets the plain
    // integer message and not the one naming the range.
    const int value = box->text().trimmed().toInt(&ok);
    QString problem;
    if (!ok) {
        problem = "Enter an integer.";
    } else if (value < low || value > high) {
        problem = QString("Enter an integer between %1 and %2.").arg(low).arg(high);
    }
    if (!problem.isEmpty()) {
        MessageBox(problem, kValidationCaption, QMessageBox::Warning, QMessageBox::Ok);
        box->setFocus();
        box->selectAll();
        return false;
    }
    member = value;
    return true;
}

// In the order of the controls' table; a failed number stops the exchange where it stands.
bool CzdvATMPOSAlarmTestDlg::DoDataExchange(bool save) {
    // One helper serves both directions, so the list of text fields below is written once and
    // reading cannot drift from writing.
    const auto text = [save](QLineEdit* box, std::u16string& member) {
        if (save) {
            member = box->text().toStdU16String();
        } else {
            box->setText(QString::fromStdU16String(member));
        }
    };
    // A bad port ends the exchange before any member has changed. A bad interval, tested last,
    // does so after the port, the texts and the check box have been stored.
    if (!ExchangeNumber(save, m_ui->IDC_PORT, m_form.m_nPort, 1, 65535)) {
        return false;
    }
    text(m_ui->IDC_USERNAME, m_form.m_strUserName);
    text(m_ui->IDC_PASSWORD, m_form.m_strPassword);
    text(m_ui->IDC_MODULE_NAME, m_form.m_strModuleName);
    QLineEdit* const names[] = {m_ui->IDC_FIELD1_NAME, m_ui->IDC_FIELD2_NAME, m_ui->IDC_FIELD3_NAME,
                                m_ui->IDC_FIELD4_NAME, m_ui->IDC_FIELD5_NAME};
    QLineEdit* const values[] = {m_ui->IDC_FIELD1_VALUE, m_ui->IDC_FIELD2_VALUE,
                                 m_ui->IDC_FIELD3_VALUE, m_ui->IDC_FIELD4_VALUE,
                                 m_ui->IDC_FIELD5_VALUE};
    for (std::size_t i = 0; i < zdv::CUSTOM_FIELD_COUNT; ++i) {
        text(names[i], m_form.m_strFieldName[i]);
    }
    for (std::size_t i = 0; i < zdv::CUSTOM_FIELD_COUNT; ++i) {
        text(values[i], m_form.m_strFieldValue[i]);
    }
    if (save) {
        m_form.m_bSendMultiple = m_ui->IDC_SEND_MULTIPLE->isChecked() ? 1 : 0;
    } else {
        m_ui->IDC_SEND_MULTIPLE->setChecked(m_form.m_bSendMultiple != 0);
    }
    return ExchangeNumber(save, m_ui->IDC_INTERVAL, m_form.m_nIntervalMs, 1, 65535);
}

QMessageBox::StandardButton CzdvATMPOSAlarmTestDlg::MessageBox(
    const QString& text, const QString& caption, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons) {
    // With a hook set no window opens, and the hook's answer counts as the button pressed.
    if (m_messageBoxHook) {
        return m_messageBoxHook({text, caption, icon, buttons});
    }
    QMessageBox box(icon, caption, text, buttons, this);
    // The box runs an event loop of its own, so timers and queued cycle events are still handled
    // while it waits for an answer.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void CzdvATMPOSAlarmTestDlg::OnCreateXml() {
    UpdateData(true);  // composes with whatever was exchanged, even after a failed number
    // The alarm type is not part of DoDataExchange, so it is fetched here before the form is
    // converted.
    m_form.m_strAlarmType = m_ui->IDC_ALARM_TYPE->currentText().toStdU16String();
    const auto composed = zdv::BuildRequestXml(zdv::ToNotification(m_form, m_codec), m_codec);
    if (!composed) {
        // Only the too-long error is shown to the operator; any other kind ends the composition
        // without a message.
        if (composed.error().kind == zdv::ComposeError::Kind::TooLong) {
            MessageBox(QString::fromStdString(composed.error().Message()), "Error",
                       QMessageBox::Critical, QMessageBox::Ok);
        }
        return;  // a document that could not be built leaves the box as it was
    }
    if (!composed->empty()) {
        m_ui->IDC_XML_TEXT->setPlainText(QString::fromStdU16String(m_codec.ToUtf16(*composed)));
    }
}

void CzdvATMPOSAlarmTestDlg::OnSendToServer() {
    // Events keep arriving during SendOnce's nested loop, so a second Send can get here while the
    // first still waits; it is dropped. The address is tested before the numbers, and the first
    // failure ends the chain, so the operator sees one message at a time.
    if (m_cycle.Running() || !AddressInRange() || !UpdateData(true)) {
        return;
    }
    // The text box is the source of what goes out, edits by hand included; the form's fields
    // matter only through Create XML.
    const std::string text8 = m_codec.ToText8(m_ui->IDC_XML_TEXT->toPlainText().toStdU16String());
    m_sendBuffer.Rebuild(text8);
    if (m_form.m_bSendMultiple != 0) {
        StartRepeat();
        return;
    }
    SendOnce(TakeIpAddress());
}

// The cycle runs on a thread of its own while this one serves the window; each of its events is
// handled here, in order, the connection still open. Returns when the cycle has ended.
void CzdvATMPOSAlarmTestDlg::SendOnce(const QString& address) {
    const zdv::Destination where{m_codec.ToText8(address.toStdU16String()), m_form.m_nPort};
    // The mask keeps the low 16 bits, which leaves every port that passed the exchange, 1 to
    // 65535, unchanged.
    m_sendTarget = QString("%1:%2").arg(address).arg(m_form.m_nPort & 0xFFFF);
    // Pointer and count together keep zero bytes, at which a copy from a plain C string would
    // stop.
    m_lastRequest = std::string(m_sendBuffer.Data(), m_sendBuffer.Count());
    // Cleared before each send, so the bytes dialog cannot pair this request with the reply to an
    // earlier one.
    m_lastReply.reset();
    zdv::CycleReport meaning(m_replyBuffer, m_messageBoxes, m_form.m_nIntervalMs);
    // The report, the events and the loop are locals that the cycle works with until it ends. This
    // function must not return while the cycle can still reach them, so whoever quits the loop
    // early has to abandon the cycle first, as OnCloseClicked does.
    SingleSendEvents events(meaning, m_lastReply, [this] { UpdateWaitText(); });
    QEventLoop loop;
    m_sendLoop = &loop;
    // Set before the cycle starts, so that a reply timer firing at any point of the wait is
    // deferred.
    m_awaitingReport = true;
    LockForSend(true);
    m_cycle.Start(where, *m_lastRequest, m_codec, events,
                  [&loop](const zdv::ExchangeResult&) { loop.quit(); });
    m_waitTimer.start(kWaitWindowAfterMs);
    loop.exec();
    m_sendLoop = nullptr;
    // ShowReport normally ended the wait already; this call covers a cycle that ended without a
    // report. A second call finds nothing deferred and changes nothing.
    EndWait();
    LockForSend(false);
}

void CzdvATMPOSAlarmTestDlg::ShowWaitWindow() {
    // A timeout handled after the cycle has ended must not open a window that nothing would close.
    if (!m_cycle.Running()) {
        return;
    }
    // Created on first need and then reused, so the cancel signal is connected just once. The
    // dialog is its parent and deletes it.
    if (m_waitDlg == nullptr) {
        m_waitDlg = new CWaitDlg(this);
        connect(m_waitDlg, &CWaitDlg::cancelRequested, this, [this] { m_cycle.Cancel(); });
    }
    UpdateWaitText();
    m_waitDlg->show();
    m_waitDlg->raise();
}

void CzdvATMPOSAlarmTestDlg::UpdateWaitText() {
    // Progress reported before the window exists can be skipped: ShowWaitWindow reads the current
    // phase when it opens.
    if (m_waitDlg == nullptr) {
        return;
    }
    switch (m_cycle.Phase()) {
        case zdv::ExchangePhase::Connect:
        case zdv::ExchangePhase::Handshake:  // the dialog speaks plain TCP: never reached
            m_waitDlg->SetText(QString("Connecting to %1...").arg(m_sendTarget));
            break;
        case zdv::ExchangePhase::Send:
            m_waitDlg->SetText(QString("Sending the request to %1...").arg(m_sendTarget));
            break;
        case zdv::ExchangePhase::Receive:
            m_waitDlg->SetText(QString("Waiting for the reply from %1...").arg(m_sendTarget));
            break;
    }
}

void CzdvATMPOSAlarmTestDlg::ReportArriving() {
    EndWait();
}

// The wait is over: its window goes, and a reply display the timer asked for meanwhile is done.
void CzdvATMPOSAlarmTestDlg::EndWait() {
    m_waitTimer.stop();
    if (m_waitDlg != nullptr) {
        m_waitDlg->hide();
    }
    // Cleared before the deferred display is served, so that a timer firing from here on shows the
    // reply directly.
    m_awaitingReport = false;
    if (m_replyShowDeferred) {
        m_replyShowDeferred = false;
        ShowReplyText();
    }
}

void CzdvATMPOSAlarmTestDlg::StartRepeat() {
    // Locks the inputs and enables Stop; OnStop reverses both.
    EnableInputs(false);
    // The worker gets its own copy of everything it reads, the address text included.
    zdv::RepeatInputs inputs;
    inputs.sendBuffer = m_sendBuffer;
    inputs.port = m_form.m_nPort;
    inputs.intervalMs = m_form.m_nIntervalMs;
    inputs.address = m_codec.ToText8(TakeIpAddress().toStdU16String());
    m_worker.Start(std::move(inputs));
}

void CzdvATMPOSAlarmTestDlg::OnStop() {
    EnableInputs(true);
    m_worker.RequestStop();
}

void CzdvATMPOSAlarmTestDlg::OnSendMultipleTimes() {
    UpdateData(true);
    m_ui->IDC_INTERVAL->setEnabled(m_form.m_bSendMultiple != 0);
    m_ui->IDC_INTERVAL_LABEL->setEnabled(m_form.m_bSendMultiple != 0);
}

void CzdvATMPOSAlarmTestDlg::EnableLockedControls(bool enable) {
    for (const char* name : zdv::kRepeatLockedControls) {
        // A listed name without a control in the form is skipped.
        if (auto* control = findChild<QWidget*>(name)) {
            control->setEnabled(enable);
        }
    }
}

void CzdvATMPOSAlarmTestDlg::EnableInputs(bool enable) {
    EnableLockedControls(enable);
    if (auto* stop = findChild<QWidget*>(zdv::kStopControl)) {
        stop->setEnabled(!enable);
    }
}

// A single send locks what the repeat mode locks, but Stop stays as it is.
void CzdvATMPOSAlarmTestDlg::LockForSend(bool lock) {
    EnableLockedControls(!lock);
    // Set separately after the common list, because unlocking must bring the interval box back
    // only when the repeat mode is ticked, as OnSendMultipleTimes leaves it.
    m_ui->IDC_INTERVAL->setEnabled(!lock && m_form.m_bSendMultiple != 0);
}

void CzdvATMPOSAlarmTestDlg::OnCloseClicked() {
    // A waiting send goes on while the question is open; only a Yes ends it.
    const auto answer = MessageBox("Do you want to close the application", "Confirmation",
                                   QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    m_worker.Shutdown();
    m_cycle.Abandon();  // a send still waiting ends now, unreported
    if (m_sendLoop != nullptr) {
        // SendOnce resumes only after this handler has returned to its loop. By then the cycle is
        // abandoned, so SendOnce's locals can go.
        m_sendLoop->quit();
    }
    // The base class is named explicitly, since this class's own reject would ask the question
    // again.
    QDialog::reject();
}

// Escape while a send waits cancels the wait, as the wait window's Cancel does; otherwise it asks
// to close, as Close does.
void CzdvATMPOSAlarmTestDlg::reject() {
    if (m_cycle.Running()) {
        m_cycle.Cancel();
        return;
    }
    OnCloseClicked();
}

void CzdvATMPOSAlarmTestDlg::closeEvent(QCloseEvent* event) {
    // Ignored first, so that Qt does not close the window by itself; after a Yes, OnCloseClicked
    // ends the dialog through QDialog::reject.
    event->ignore();
    OnCloseClicked();
}

void CzdvATMPOSAlarmTestDlg::OnSysCommand(int id) {
    // The low four bits are masked off before comparing: 0x0012 becomes 0x0010 and still opens the
    // About box.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    } else if ((id & 0xFFF0) == IDM_EXCHANGE_BYTES) {
        CExchangeBytesDlg bytes(m_lastRequest, m_lastReply, this);
        bytes.exec();
    }
}

void CzdvATMPOSAlarmTestDlg::contextMenuEvent(QContextMenuEvent* event) {
    ShowSystemMenu(event->globalPos());
}

void CzdvATMPOSAlarmTestDlg::ShowSystemMenu(const QPoint& at) {
    // Unlike exec, popup returns at once, so the caller is not held up while the menu is open.
    m_systemMenu->popup(at);
}

// The multi-line boxes do not take Return: it goes to the default button, as in the line edits.
// Ctrl+Return still breaks the line.
bool CzdvATMPOSAlarmTestDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key, Key_Enter the one on the keypad.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && !(key->modifiers() & Qt::ControlModifier)) {
            if (m_ui->IDOK->isEnabled()) {
                m_ui->IDOK->click();
            }
            // The key is consumed even when Send is disabled, so pressing Return during a send
            // does not slip a line break into the text.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CzdvATMPOSAlarmTestDlg::OnTimer(int id) {
    if (id != REPLY_TIMER_ID) {
        return;
    }
    // The timer is single-shot, so this matters when the slot is called directly: a display still
    // pending would otherwise follow.
    m_replyTimer.stop();
    // While a single send waits for its answer, the display waits for it too: the window once
    // stood still until then, and showed the reply, not the emptied box.
    if (m_awaitingReport) {
        m_replyShowDeferred = true;
        return;
    }
    ShowReplyText();
}

void CzdvATMPOSAlarmTestDlg::ShowReplyText() {
    const std::string reply = m_replyBuffer.Text();
    m_ui->IDC_RESPONSE_TEXT->setPlainText(
        QString::fromStdU16String(m_codec.ToUtf16(zdv::TextBeforeZero(reply))));
}

QString CzdvATMPOSAlarmTestDlg::TakeIpAddress() {
    QString text = m_ui->IDC_SERVER_IP->text();
    m_form.m_strServerIp = text.toStdU16String();
    return text;
}

void CzdvATMPOSAlarmTestDlg::ShowReport(zdv::ReportSink::Kind kind, const QString& text) {
    // Must come before MessageBox, which blocks until it is answered: the wait window would
    // otherwise stay up beside the report.
    ReportArriving();
    if (kind == zdv::ReportSink::Kind::Failure) {
        MessageBox(text, "Error", QMessageBox::Critical, QMessageBox::Ok);
    } else {
        MessageBox(text, "Response From Server", QMessageBox::NoIcon, QMessageBox::Ok);
    }
}

void CzdvATMPOSAlarmTestDlg::SetReplyTimer(int delayMs) {
    m_replyTimer.start(delayMs);
}

// A number over 255 is never sent as some other address: Send says why and goes back to the box.
bool CzdvATMPOSAlarmTestDlg::AddressInRange() {
    // Only numbers over 255 are stopped here; an incomplete address such as 10.0 goes on to the
    // send as typed.
    const auto over = FieldOverRange(m_ui->IDC_SERVER_IP->text());
    if (!over) {
        return true;
    }
    MessageBox(OverRangeMessage(*over), kValidationCaption, QMessageBox::Warning, QMessageBox::Ok);
    m_ui->IDC_SERVER_IP->setFocus();
    return false;
}

void CzdvATMPOSAlarmTestDlg::SayWhyAddressIsRefused(const QString& text) {
    QLineEdit* const box = m_ui->IDC_SERVER_IP;
    if (const auto over = FieldOverRange(text)) {
        // Shown just below the box while typing, so the reason appears without a message box
        // taking the focus; the hint goes as soon as no field is over the limit.
        QToolTip::showText(box->mapToGlobal(QPoint(0, box->height())), OverRangeMessage(*over),
                           box);
    } else {
        QToolTip::hideText();
    }
}
