/*
 * Fills the About box from its generated form, puts the program's version into the label and fixes
 * the window at its layout's size.
 */
#include "app/about_dlg.h"

#include "ui_about_dlg.h"
#include "version/version.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::IDD_ABOUTBOX>()) {
    m_ui->setupUi(this);
    m_ui->labelVersion->setText(QString::fromLatin1(zdv::kVersion));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CAboutDlg::~CAboutDlg() = default;
