/*
 * Shows the last request and reply as hex dumps in a read-out window sized to its text. The
 * constructor picks the font and fills the text first, because FitText measures both to choose the
 * minimum size.
 */
#include "app/exchange_bytes_dlg.h"

#include <QFontDatabase>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "app/hex_dump.h"
#include "ui_exchange_bytes_dlg.h"

namespace {

QString Section(const char* title, const std::optional<std::string>& bytes, const char* none) {
    // An absent value and an empty one differ: the first prints the none text, the second a length
    // of 0 bytes.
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
    // The dump's columns line up only in a fixed-width font.
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (!request) {
        text->setPlainText("Nothing has been sent yet.");
    } else {
        // The request is known to be present in this branch, so its none text can be empty.
        text->setPlainText(Section("Request as sent", request, "") + "\n" +
                           Section("Reply as received", reply, "none received"));
    }
    FitText(text);
}

// Opens wide enough for the widest line, printable column included, and tall enough for both
// dumps, up to most of the screen; past that it scrolls.
void CExchangeBytesDlg::FitText(QPlainTextEdit* text) {
    const QFontMetrics fm(text->font());
    const QStringList lines = text->toPlainText().split('\n');
    // A full dump line takes 78 characters with an eight-digit offset, so 80 is a floor that
    // already holds it.
    int widest = fm.horizontalAdvance(QString(80, 'x'));
    for (const QString& line : lines) {
        widest = std::max(widest, fm.horizontalAdvance(line));
    }
    const int margins = 2 * (text->frameWidth() + static_cast<int>(text->document()->documentMargin())) +
                        text->contentsMargins().left() + text->contentsMargins().right();
    const int scrollBar = text->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry()
                                                   : QRect(0, 0, 1280, 1024);
    // At least 24 rows, otherwise one more than the text has lines.
    const int rows = static_cast<int>(std::max<qsizetype>(24, lines.size() + 1));
    // On a screen with 1000 usable pixels in height, the text area asks for 800 at most.
    const int height = std::min(fm.lineSpacing() * rows + margins, screen.height() * 4 / 5);
    text->setMinimumSize(std::min(widest + margins + scrollBar, screen.width() * 9 / 10), height);
}

CExchangeBytesDlg::~CExchangeBytesDlg() = default;
