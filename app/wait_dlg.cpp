/*
 * Shows a wait text and turns Cancel, Escape and closing into one signal.
 */
#include "app/wait_dlg.h"

#include "ui_wait_dlg.h"

CWaitDlg::CWaitDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::IDD_WAIT>()) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_ui->IDC_WAIT_CANCEL, &QPushButton::clicked, this, &CWaitDlg::cancelRequested);
}

// Defined here, where Ui::IDD_WAIT is complete, as unique_ptr needs to delete it.
CWaitDlg::~CWaitDlg() = default;

void CWaitDlg::SetText(const QString& text) {
    m_ui->IDC_WAIT_TEXT->setText(text);
}

// Leaves out QDialog::reject, so this does not hide the dialog.
void CWaitDlg::reject() {
    emit cancelRequested();
}
