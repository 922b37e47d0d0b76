/*
 * Offers a fixed list of reports, renders the ticked ones as PDF files, adds the saved valuation
 * if asked, and passes the files to the desktop's mail client. A click on Send runs cmdSendClick,
 * which collects the ticked rows, lets the host choose and calculate the valuation, then calls
 * MakeReportPDF for each row. MakeReportPDF is given no valuation: it reads the shared data
 * module, so the host's PrepareForOutput has to come first. List rows and the report table share
 * one index, which links a tick to its title and template.
 */
#include "EmailFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "DesktopShell.h"
#include "Help.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "KelvoValidate.h"
#include "OutputSupport.h"
#include "Prompter.h"
#include "Report.h"
#include "ReportWriters.h"
#include "StartupDat.h"

namespace {

struct EmailReport {
  const char* title;
  const char* file;
};

// The constructor adds the list rows in this order, and cmdSendClick passes a row number straight
// back as the index here. A title also becomes the name of the PDF, so titles must be unique and
// valid in a file name.
const EmailReport kReports[] = {
    {"Main Income", "mainincome.frf"},
    {"Income Breakdown", "income.frf"},
    {"Valuation", "valuation.frf"},
    {"Income Analysis", "incomeanalysis.frf"},
    {"Tenant Schedule", "tenantschedule.frf"},
    {"Tenant Details", "tenantdetails.frf"},
    {"Tenant Breakdown", "tenantbreakdown.frf"},
    {"Running Yield", "runningyield.frf"},
    {"Gross DCF", "grossdcf.frf"},
    {"Net DCF", "netdcf.frf"},
};

}  // namespace

TEmailForm::TEmailForm(TKelvo& kelvo, QWidget* owner, IEmailHost* host)
    : QDialog(owner), m_kelvo(kelvo), m_host(host) {
  setObjectName(QStringLiteral("EmailForm"));
  setWindowTitle(QStringLiteral("Email"));
  m_reports = new QListWidget(this);
  m_reports->setObjectName(QStringLiteral("Reports"));
  for (const EmailReport& r : kReports) {
    auto* item = new QListWidgetItem(QLatin1String(r.title), m_reports);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // A list item shows a check box only once it has a check state, so the unticked state is set
    // explicitly.
    item->setCheckState(Qt::Unchecked);
  }
  m_sendValuation = new QCheckBox(QStringLiteral("Attach Valuation"), this);
  m_sendValuation->setObjectName(QStringLiteral("SendValuation"));
  m_send = new QPushButton(QStringLiteral("&Send"), this);
  m_send->setObjectName(QStringLiteral("cmdSend"));
  m_send->setDefault(true);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("cmdClose"));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("ProgressBar"));
  m_progress->setValue(0);
  // Send closes the window whatever its handler did.
  connect(m_send, &QPushButton::clicked, this, [this] {
    cmdSendClick();
    accept();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_progress, 1);
  buttons->addWidget(m_send);
  buttons->addWidget(close);
  buttons->addWidget(help::MakeHelpButton(this));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Reports to attach:"), this));
  layout->addWidget(m_reports);
  layout->addWidget(m_sendValuation);
  layout->addLayout(buttons);
}

int TEmailForm::ReportCount() { return static_cast<int>(std::size(kReports)); }

QString TEmailForm::ReportTitle(int index) {
  return index >= 0 && index < ReportCount() ? QLatin1String(kReports[index].title) : QString();
}

QString TEmailForm::ReportTemplate(int index) {
  return index >= 0 && index < ReportCount() ? QLatin1String(kReports[index].file) : QString();
}

QString TEmailForm::MakeReportPDF(const QString& templateFile, const QString& title,
                                  QString* layoutError) {
  // layoutError must not be null. It also tells the two load failures apart: with no text in it
  // the report goes on empty, with text it is refused.
  TReport report;
  // A missing template gives an empty report, as Reports does; a faulty one
  // is not sent as a blank page.
  if (!report.LoadFromFile(ReportsFolder() + templateFile, layoutError) && !layoutError->isEmpty())
    return QString();
  // A blank setting, a missing file or a folder hides the logo.
  const QString logo = StartupData ? StartupData->Options->ReportLogo : QString();
  if (!logo.trimmed().isEmpty() && QFileInfo(logo.trimmed()).isFile())
    SetReportLogo(report, logo);
  else
    HideReportLogo(report);
  // Nor is one that would print without end.
  if (!report.Prepare(KelvoDataModule().Sources(), layoutError)) return QString();
  const QString file = PrivateTempFolder() + title + QStringLiteral(".pdf");
  QString error;
  TPdfInfo info{title};
  info.subject = QStringLiteral("Kelvo Tessivar Valuation");
  // A failed export is thrown, not reported through layoutError, so it leaves cmdSendClick without
  // reaching the message for refused layouts.
  if (!ExportPdf(report.Prepared(), file, info, &error))
    throw std::runtime_error(error.toStdString());
  return file;
}

void TEmailForm::cmdSendClick() {
  QList<int> checked;
  for (int i = 0; i < m_reports->count(); ++i)
    if (m_reports->item(i)->checkState() == Qt::Checked) checked << i;
  // Each attachment is one progress step: three reports and the valuation make 4. Returning on 0
  // also keeps the bar from a maximum of 0, which Qt shows as a busy indicator.
  const int n = checked.size() + (m_sendValuation->isChecked() ? 1 : 0);
  if (n == 0) {
    Prompt().Message(MsgKind::Information, windowTitle(), QStringLiteral("Nothing selected."));
    return;
  }
  m_progress->setMaximum(n);
  m_progress->setValue(0);
  if (!m_host) return;
  QString attachmentName;
  TKelvo* front = m_host->FrontValuation(&attachmentName);
  TKelvo& kelvo = front ? *front : m_kelvo;
  if (!m_host->PrepareForOutput(kelvo)) return;

  QStringList attachments;
  QString refused;  // why a report's layout could not be read
  {
    TWaitCursor wait;
    for (int i : checked) {
      const QString pdf = MakeReportPDF(ReportTemplate(i), ReportTitle(i), &refused);
      if (pdf.isEmpty()) break;
      attachments << pdf;
      m_progress->setValue(m_progress->value() + 1);
      // The loop does not return to the event loop between reports, so the bar is painted at once.
      m_progress->repaint();
    }
    // One refused report cancels the whole message. If the second of three is refused, the first
    // PDF is deleted, the third is never made and no mail opens.
    if (!refused.isEmpty()) {
      for (const QString& f : attachments) QFile::remove(f);
      attachments.clear();
    }
    if (refused.isEmpty() && m_sendValuation->isChecked()) {
      // The host's name is used as a complete path, and a cancelled mail deletes that file, so it
      // must name a disposable copy.
      const QString file = front ? attachmentName : PrivateTempFolder() + QStringLiteral("Untitled.val");
      if (kelvo.SaveToFile(file))
        attachments << file;
      else
        Prompt().Message(MsgKind::Information, windowTitle(),
                         QStringLiteral("Unable to save temporary file for attachment."));
      m_progress->setValue(m_progress->value() + 1);
      m_progress->repaint();
    }
  }
  if (!refused.isEmpty()) {
    Prompt().Message(MsgKind::Error, windowTitle(), refused);
    return;
  }
  if (!Desktop().SendMail(QStringLiteral("Valuation"), attachments)) {
    Prompt().Message(MsgKind::Information, windowTitle(), QStringLiteral("Email cancelled."));
    for (const QString& f : attachments) QFile::remove(f);
  }
}
