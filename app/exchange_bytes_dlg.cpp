#include "app/exchange_bytes_dlg.h"

#include <QFontDatabase>

#include "exchange/hex_dump.h"
#include "ui_exchange_bytes_dlg.h"

namespace {

QString Section(const char* title, const std::optional<std::string>& bytes, const char* none) {
    if (!bytes) {
        return QString("%1: %2\n").arg(title, none);
    }
    return QString("%1: %2 bytes\n%3")
        .arg(title)
        .arg(bytes->size())
        .arg(QString::fromLatin1(zdv::HexDump(*bytes)));
}

}  // namespace

CExchangeBytesDlg::CExchangeBytesDlg(const std::optional<std::string>& request,
                                     const std::optional<std::string>& reply, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::IDD_EXCHANGE_BYTES>()) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPlainTextEdit* const text = m_ui->IDC_BYTES_TEXT;
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(text->font());
    text->setMinimumSize(fm.horizontalAdvance(QString(80, 'x')), fm.height() * 24);
    if (!request) {
        text->setPlainText("Nothing has been sent yet.");
        return;
    }
    text->setPlainText(Section("Request as sent", request, "") + "\n" +
                       Section("Reply as received", reply, "none received"));
}

CExchangeBytesDlg::~CExchangeBytesDlg() = default;
