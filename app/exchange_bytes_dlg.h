#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

class QPlainTextEdit;

namespace Ui {
class IDD_EXCHANGE_BYTES;
}

// The last exchange as it went over the wire: the request's bytes as sent (its zero byte
// included) and the reply's bytes as received, each with its length.
class CExchangeBytesDlg : public QDialog {
    Q_OBJECT
  public:
    // No request: nothing was sent yet; no reply: none came back.
    CExchangeBytesDlg(const std::optional<std::string>& request,
                      const std::optional<std::string>& reply, QWidget* parent = nullptr);
    ~CExchangeBytesDlg() override;

  private:
    void FitText(QPlainTextEdit* text);
    std::unique_ptr<Ui::IDD_EXCHANGE_BYTES> m_ui;
};
