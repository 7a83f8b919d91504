#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/report_sinks.h"
#include "app/transaction_record_form.h"
#include "compose/text8.h"
#include "exchange/background_cycle.h"
#include "exchange/buffers.h"
#include "report/reply_buffer.h"
#include "repeat/repeat_worker.h"

class QEventLoop;
class QMenu;
class QLineEdit;
class CWaitDlg;
namespace Ui {
class IDD_ZDVATMPOSALARMTEST_DIALOG;
}

inline constexpr int IDM_ABOUTBOX = 0x0010;
inline constexpr int IDM_EXCHANGE_BYTES = 0x0020;
// The one-shot timer that shows the reply buffer in the response box.
inline constexpr int REPLY_TIMER_ID = 5000;

// The whole user interface: the operator's values, the request text, Send and the reply.
class CzdvATMPOSAlarmTestDlg : public QDialog {
    Q_OBJECT
  public:
    // A message box the dialog wants to show; tests answer it through the hook.
    struct MessageBoxRequest {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;

    explicit CzdvATMPOSAlarmTestDlg(const zdv::Text8Codec& codec, QWidget* parent = nullptr);
    ~CzdvATMPOSAlarmTestDlg() override;

    // Controls to members (true, validating the numbers) or members to controls (false).
    bool UpdateData(bool saveAndValidate = true);
    void SetMessageBoxHook(MessageBoxHook hook) { m_messageBoxHook = std::move(hook); }
    QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                           QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons);

    const zdv::TransactionRecordForm& Form() const { return m_form; }
    const zdv::SendBuffer& SendBuffer() const { return m_sendBuffer; }
    QMenu* SystemMenu() const { return m_systemMenu; }
    bool RepeatRunning() const { return m_worker.Running(); }
    bool SendWaiting() const { return m_cycle.Running(); }
    // The window shown while a single send waits long; null until it first is.
    CWaitDlg* WaitWindow() const { return m_waitDlg; }

    // The address box's text, kept in the form too, as a cycle reads it at its start.
    QString TakeIpAddress();
    // A single send's report as a message box: "Error" or "Response From Server".
    void ShowReport(zdv::ReportSink::Kind kind, const QString& text);
    // Arms (or re-arms) the reply display timer; on the user-interface thread.
    void SetReplyTimer(int delayMs);
    // A single send is about to show its report: the wait is over, and a reply display the
    // timer asked for while the send waited comes first.
    void ReportArriving();

  public slots:
    void OnCreateXml();
    void OnSendToServer();
    void OnStop();
    void OnSendMultipleTimes();
    void OnCloseClicked();
    void OnSysCommand(int id);
    void OnTimer(int id);
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ApplyDialogUnits();
    void OnInitDialog();
    bool DoDataExchange(bool save);
    bool ExchangeNumber(bool save, QLineEdit* box, int& member, int low, int high);
    void ShowReplyText();
    void StartRepeat();
    void SendOnce(const QString& address);
    void ShowWaitWindow();
    void UpdateWaitText();
    void EndWait();
    void EnableLockedControls(bool enable);
    void EnableInputs(bool enable);
    void LockForSend(bool lock);
    void ShowSystemMenu(const QPoint& at);
    bool AddressInRange();
    void SayWhyAddressIsRefused(const QString& text);

    zdv::SendBuffer m_sendBuffer;
    zdv::ReplyBuffer m_replyBuffer;
    QIcon m_hIcon;
    std::unique_ptr<Ui::IDD_ZDVATMPOSALARMTEST_DIALOG> m_ui;
    zdv::TransactionRecordForm m_form;
    QTimer m_replyTimer;
    QMenu* m_systemMenu = nullptr;
    MessageBoxHook m_messageBoxHook;
    const zdv::Text8Codec& m_codec;
    MessageBoxSink m_messageBoxes;
    DebugLineSink m_debugLines;
    // The single send under way: its wait, the window that shows it, and what it sent and got.
    QTimer m_waitTimer;
    CWaitDlg* m_waitDlg = nullptr;
    QEventLoop* m_sendLoop = nullptr;
    QString m_sendTarget;
    bool m_awaitingReport = false;
    bool m_replyShowDeferred = false;
    std::optional<std::string> m_lastRequest;
    std::optional<std::string> m_lastReply;
    zdv::BackgroundCycle m_cycle;
    // Last, so that it is stopped and joined before anything it uses goes.
    zdv::RepeatWorker m_worker;
};
