#include "DesignerFrm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include "DesktopShell.h"
#include "FileUtil.h"
#include "OutputSupport.h"
#include "Prompter.h"
#include "Report.h"
#include "StartupDat.h"

namespace {
const char kReadOnly[] = "This report is read-only.   Please save to a new file.";
const char kFilter[] = "Reports (*.frf)|*.frf";
}  // namespace

TDesignerForm::TDesignerForm(TReport& report, const QString& tempDir, QWidget* parent,
                             const TReportSources* sources)
    : QDialog(parent), m_report(report), m_sources(sources) {
  setObjectName(QStringLiteral("DesignerForm"));
  setWindowTitle(QStringLiteral("Report Designer"));
  // The working copy gets a random name in the private temporary folder.
  QTemporaryFile copy(QDir(tempDir.isEmpty() ? PrivateTempFolder() : tempDir)
                          .filePath(QStringLiteral("design-XXXXXX.frf")));
  copy.setAutoRemove(false);
  if (copy.open()) {
    QByteArray bytes;
    if (!report.FileName().isEmpty()) kelvo::ReadWholeFile(report.FileName(), &bytes);
    copy.write(bytes);
    m_copy = copy.fileName();
  }
  m_name = new QLabel(this);
  auto* help = new QLabel(
      QStringLiteral("The template opens in your text editor. Save it there, then save it "
                     "here to the report file."),
      this);
  help->setWordWrap(true);
  auto* edit = new QPushButton(QStringLiteral("&Edit"), this);
  auto* save = new QPushButton(QStringLiteral("&Save"), this);
  auto* saveAs = new QPushButton(QStringLiteral("Save &As..."), this);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  edit->setObjectName(QStringLiteral("Edit"));
  save->setObjectName(QStringLiteral("Save"));
  saveAs->setObjectName(QStringLiteral("SaveAs"));
  close->setObjectName(QStringLiteral("Close"));
  connect(edit, &QPushButton::clicked, this, &TDesignerForm::EditExecute);
  connect(save, &QPushButton::clicked, this, &TDesignerForm::SaveExecute);
  connect(saveAs, &QPushButton::clicked, this, &TDesignerForm::SaveAsExecute);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {edit, save, saveAs}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_name);
  layout->addWidget(help);
  layout->addLayout(buttons);
  ShowName();
}

TDesignerForm::~TDesignerForm() {
  if (!m_copy.isEmpty()) QFile::remove(m_copy);
}

void TDesignerForm::ShowName() {
  m_name->setText(m_report.FileName().isEmpty() ? QStringLiteral("(new report)")
                                                : m_report.FileName());
}

void TDesignerForm::EditExecute() {
  if (m_copy.isEmpty()) {
    Prompt().Message(MsgKind::Information, windowTitle(), QStringLiteral("No text editor could be started."));
    return;
  }
  if (Desktop().EditText(m_copy)) return;
  // Nothing opened the copy: say so, and where it is, so that it can be
  // edited with any editor and then saved from here.
  Prompt().Message(MsgKind::Information, windowTitle(),
                   QStringLiteral("The template could not be opened: no program on this computer edits text "
                                  "files.\n\nOpen its working copy in a text editor of your choice, save it "
                                  "there, then press Save here:\n\n") +
                       QDir::toNativeSeparators(m_copy));
}

bool TDesignerForm::IsReadOnlyFile(const QString& file) {
  // No write permission for this user, or none for anybody (which counts as
  // read-only even for an administrator, who could write it).
  const QFileInfo info(file);
  const QFile::Permissions write = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  return info.exists() && (!info.isWritable() || !(info.permissions() & write));
}

bool TDesignerForm::SaveReport(const QString& file) {
  QByteArray bytes;
  if (!kelvo::ReadWholeFile(m_copy, &bytes)) {
    Prompt().Message(MsgKind::Information, windowTitle(),
                     QStringLiteral("Unable to read the working copy."));
    return false;
  }
  // The copy is checked as the report checks it: read, then (with the
  // report's data) its names and the bounds of its run. A copy the report
  // would refuse is not saved, so the report's file stays as it was.
  TReport trial;
  QString error;
  bool ok = ParseReportTemplate(bytes, &trial.Template(), &error);
  if (ok && m_sources) ok = trial.Prepare(*m_sources, &error);
  if (!ok) {
    QString text = QStringLiteral("The report is not saved: ") + error;
    if (QFileInfo::exists(file))
      text += QStringLiteral("\n\n%1 is kept as it was.").arg(QDir::toNativeSeparators(file));
    ShowRefused(QStringLiteral("Report"), text);
    return false;
  }
  if (!kelvo::WriteFileAtomically(file, bytes)) {
    Prompt().Message(MsgKind::Information, windowTitle(),
                     QStringLiteral("Unable to save %1.").arg(file));
    return false;
  }
  m_report.LoadFromFile(file);
  m_saved = true;
  ShowName();
  if (OnSaved) OnSaved();
  return true;
}

bool TDesignerForm::CopyDiffers() const {
  if (m_copy.isEmpty() || !QFileInfo::exists(m_copy)) return false;
  QByteArray copy, layout;
  // A copy that cannot be read may hold anything: the user is asked.
  if (!kelvo::ReadWholeFile(m_copy, &copy)) return true;
  // A report without a file, or whose file is gone, started from an empty
  // copy (see the constructor).
  if (!m_report.FileName().isEmpty()) kelvo::ReadWholeFile(m_report.FileName(), &layout);
  return copy != layout;
}

bool TDesignerForm::CanClose() {
  if (!CopyDiffers()) return true;
  const QString file = QFileInfo(m_report.FileName()).fileName();
  QString text = QStringLiteral("Do you want to save the changes you made");
  text += file.isEmpty() ? QStringLiteral("?") : " to " + file + "?";
  text += QStringLiteral("\n\nThe working copy: ") + QDir::toNativeSeparators(m_copy);
  switch (Prompt().Question(text, true, Ask::UnsavedWork)) {
    case Answer::Yes: return SaveExecute();  // a refused save keeps the designer and its copy
    case Answer::No: return true;
    case Answer::Cancel: return false;
  }
  return false;
}

void TDesignerForm::done(int result) {
  if (!CanClose()) return;
  // Saved, nothing to save, or discarded: the copy goes now.
  if (!m_copy.isEmpty()) QFile::remove(m_copy);
  QDialog::done(result);
}

bool TDesignerForm::SaveExecute() {
  const QString file = m_report.FileName();
  if (file.isEmpty()) return SaveAsExecute();
  if (IsReadOnlyFile(file)) {
    Prompt().Message(MsgKind::Information, windowTitle(), QLatin1String(kReadOnly));
    return false;
  }
  return SaveReport(file);
}

bool TDesignerForm::SaveAsExecute() {
  const QString folder = ReportsFolder();
  const QString file = Prompt().SaveFileName(QStringLiteral("Save As"), folder, QString(),
                                             QLatin1String(kFilter), "frf");
  if (file.isEmpty()) return false;
  if (IsReadOnlyFile(file)) {
    Prompt().Message(MsgKind::Information, windowTitle(), QLatin1String(kReadOnly));
    return false;
  }
  return SaveReport(file);
}

bool RunReportDesigner(TReport& report, QWidget* parent, const TReportSources* sources,
                       std::function<void()> onSaved) {
  TDesignerForm form(report, PrivateTempFolder(), parent, sources);
  form.OnSaved = std::move(onSaved);
  form.EditExecute();
  Prompt().Exec(form);
  return form.Saved();
}
