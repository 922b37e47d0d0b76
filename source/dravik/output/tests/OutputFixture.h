// A running main window over a sandbox whose program folder holds the
// delivered report templates, with a scripted prompter and desktop.
#pragma once

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "../../tests/TestSupport.h"
#include "DesktopShell.h"
#include "MainFrm.h"
#include "PreviewFrm.h"
#include "ProjFrm.h"
#include "Services.h"
#include "ValuationBuilder.h"

// Records what would go to the desktop.
class FakeDesktop final : public IDesktopShell {
 public:
  QStringList opened, edited;
  QList<QStringList> mails;
  bool mailResult = true;
  bool openResult = true;  // false: no program of the desktop opens the file
  bool editResult = true;  // false: no text editor could start
  std::function<void(const QString&)> onEdit;
  FakeDesktop() { SetDesktop(this); }
  ~FakeDesktop() override { SetDesktop(nullptr); }
  bool OpenDocument(const QString& path) override {
    opened << path;
    return openResult;
  }
  bool EditText(const QString& path) override {
    edited << path;
    if (onEdit) onEdit(path);
    return editResult;
  }
  bool SendMail(const QString& subject, const QStringList& attachments) override {
    EXPECT_EQ(subject, "Valuation");
    mails << attachments;
    return mailResult;
  }
};

// The textbook term and reversion: a shop let at 10,000 a year with three
// years to a review to its rental value of 15,000, cap type "Retail" at 7%
// (term) and 8% (reversion), valued on 1 January 2020, no purchase costs.
inline void MakeShopValuation(TKelvo& k, const QString& propertyName) {
  k.NewFromTemplate(QString());
  SetProperty(k, {{"Name", propertyName},
                  {"Number", "P-17"},
                  {"Address1", "1 High Street"},
                  {"Address3", "Exeter"},
                  {"ValuationDate", "01/01/2020"},
                  {"PurchAmount1", "0"},
                  {"NetRound", "1000"}});
  AddRecord(
      k.CaptypeTable(),
      {{"Name", "Retail"}, {"CurrentRate", "7"}, {"ReversionaryRate", "8"}, {"ExcessRate", "10"}});
  AddRecord(k.TenantTable(), {{"Name", "Harbour Books Ltd"},
                              {"Number", "U1"},
                              {"CurrentRent", "10000"},
                              {"TotERV", "15000"},
                              {"Gearing", "100"},
                              {"Frequency", "5"},
                              {"Date1", "01/01/2020"},
                              {"Amount1", "10,000"},
                              {"Date2", "01/01/2023"},
                              {"Amount2", "erv"},
                              {"ActionName1", "Retail"},
                              {"ActionPerc1", "100"},
                              {"LeaseStartDate", "01/01/2015"},
                              {"LeaseExpiryDate", "31/12/2034"},
                              {"Floor1", "Ground"},
                              {"Description1", "Sales"},
                              {"Area1", "1000"},
                              {"Rate1", "15"},
                              {"ERV1", "15000"}});
}

class OutputTest : public ProgramTest {
 protected:
  void SetUp() override {
    // The delivered templates beside the sandbox's program.
    const QDir source(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/reports");
    QDir().mkpath(m_sandbox.Path("bin/reports"));
    for (const QString& f : source.entryList(QDir::Files))
      QFile::copy(source.filePath(f), m_sandbox.Path("bin/reports/" + f));
    Start();
    m_main->resize(1100, 720);
  }
  // Saves the valuation to a file in the sandbox and opens it.
  TProjectForm* OpenValuation(TKelvo& k, const QString& name) {
    const QString path = m_sandbox.Path("home/" + name);
    EXPECT_TRUE(k.SaveToFile(path));
    m_main->OpenFile(path);
    return m_main->FindProjectForm(path);
  }

  FakeDesktop m_desktop;
};

// Runs a program; its standard output, or a failure naming it.
inline QString RunProgram(const QString& program, const QStringList& args,
                          int* exitCode = nullptr) {
  QProcess p;
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << program.toStdString()
                  << " did not finish: " << p.readAllStandardError().toStdString();
    return QString();
  }
  if (exitCode) *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Answers the preview by saving it as PDF to `path`.
inline std::function<int(QDialog&)> SavePdf(ScriptedPrompter& prompt, const QString& path, int* pages) {
  return [&prompt, path, pages](QDialog& d) {
    auto* preview = dynamic_cast<TPreviewForm*>(&d);
    EXPECT_NE(preview, nullptr) << d.windowTitle().toStdString();
    if (!preview) return int(QDialog::Rejected);
    *pages = preview->PageCount();
    prompt.saveNames.push_back(path);
    preview->Action("FileSavePDF")->trigger();
    return int(QDialog::Accepted);
  };
}
