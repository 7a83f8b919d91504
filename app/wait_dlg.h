#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class IDD_WAIT;
}

// Shown while a single send has waited a while: what it waits for, and Cancel.
class CWaitDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CWaitDlg(QWidget* parent = nullptr);
    ~CWaitDlg() override;
    void SetText(const QString& text);

  signals:
    void cancelRequested();

  protected:
    // Escape and the window's close are Cancel too.
    void reject() override;

  private:
    std::unique_ptr<Ui::IDD_WAIT> m_ui;
};
