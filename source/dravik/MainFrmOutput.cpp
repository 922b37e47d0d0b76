// The main window's output actions: the calculate step, the report runner,
// report view and design, the valuation check and the report e-mail.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <stdexcept>

#include "CalcProblem.h"
#include "DesignerFrm.h"
#include "DesktopShell.h"
#include "EmailFrm.h"
#include "Help.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "KelvoValidate.h"
#include "MainFrm.h"
#include "OutputSteps.h"
#include "OutputSupport.h"
#include "PortfolioSource.h"
#include "PreviewFrm.h"
#include "ProjFrm.h"
#include "Prompter.h"
#include "Report.h"
#include "SensFrm.h"
#include "SensSource.h"
#include "StartupDat.h"
#include "ValidateMsgFrm.h"

namespace {

// One row describes one report action: its key, its caption and its template's name, which
// RunReport appends to ReportsFolder(). BuildOutputActions turns each row into an action, so a new
// report of this kind needs no further code there.
struct ReportAction {
  const char* name;
  const char* caption;
  const char* file;
};

const ReportAction kReportActions[] = {
    {"ReportMainIncome", "Main Income", "mainincome.frf"},
    {"ReportIncomeBreakdown", "Income Breakdown", "income.frf"},
    {"ReportValuation", "Valuation", "valuation.frf"},
    {"ReportIncomeAnalysis", "Income Analysis", "incomeanalysis.frf"},
    {"ReportTenantSchedule", "Tenant Schedule", "tenantschedule.frf"},
    {"ReportTenantDetails", "Tenant Details", "tenantdetails.frf"},
    {"ReportTenantBreakdown", "Tenant Breakdown", "tenantbreakdown.frf"},
    {"ReportRunningYield", "Running Yield", "runningyield.frf"},
    {"ReportGrossDCF", "Gross DCF", "grossdcf.frf"},
    {"ReportNetDCF", "Net DCF", "netdcf.frf"},
};

const char kReportFilter[] = "Reports (*.frf)|*.frf";

// The main window's report: the template loaded last and its pages.
TReport& MainReport() {
  // Built on the first call and then shared by every report path here, so Design opens whatever
  // template was loaded last, and each load replaces the one before.
  static TReport report;
  return report;
}

}  // namespace

void TMainForm::BuildOutputActions() {
  // The validator has to exist before the next line, which hands out a plain pointer to it. This
  // window keeps the ownership.
  m_validator = std::make_unique<TKelvoValidate>(&TValidateMsgForm::Ask, &TValidateMsgForm::Refuse);
  SetOutputValidator(m_validator.get());
  for (const ReportAction& r : kReportActions) {
    QAction* a = AddAction(r.name, QLatin1String(r.caption), QKeySequence(), nullptr);
    // A copy of the name for the lambda to capture by value, since the action can fire long after
    // this loop has ended.
    const QString file = QLatin1String(r.file);
    connect(a, &QAction::triggered, this, [this, file] {
      // The active document is looked up when the action fires, not when it is built; with no
      // document open the action does nothing.
      if (TProjectForm* f = GetActiveProjectForm()) ValidateAndRunReport(f->GetKelvo(), file);
    });
  }
  AddAction("ReportView", "View...", QKeySequence(), &TMainForm::ReportViewExecute);
  AddAction("ReportDesign", "Design...", QKeySequence(), &TMainForm::ReportDesignExecute);
  AddAction("FileSendEmail", "Email...", QKeySequence(), &TMainForm::FileSendEmailExecute);
  AddAction("ToolsCheck", "Check...", QKeySequence(Qt::Key_F7), &TMainForm::ToolsCheckExecute);
  // The sensitivity window prints its table through "sens.frf".
  SetSensitivityReportRunner([this](const TSensData& data) {
    // The sources live on this stack frame. That is enough because RunReport returns only after
    // the preview has been closed.
    const TSensSources sens(data.Table());
    RunReport(QStringLiteral("sens.frf"), &sens.Sources());
  });
}

bool TMainForm::Calculate(TKelvo& kelvo) { return CalculateForOutput(kelvo); }

void TMainForm::ShowCalculationError(const QString& message) { ShowCalculationProblem(message); }

// Each step depends on the one before: a refused valuation is not calculated, and a failed
// calculation shows no report, so the preview never presents figures left from an earlier run as
// the result of this one.
void TMainForm::ValidateAndRunReport(TKelvo& kelvo, const QString& templateFile) {
  if (!ValidateForOutput(kelvo)) return;
  if (!Calculate(kelvo)) return;
  RunReport(templateFile);
}

namespace {

// Prepares the main report over the report data (and `extra`) and shows it.
// A layout that would print without end is stopped; the message says where.
bool PrepareMainReport(const TReportSources& sources) {
  QString error;
  if (MainReport().Prepare(sources, &error)) return true;
  ShowRefused(QStringLiteral("Report"), error);
  return false;
}

// The report data's sources go in first, then the caller's extra ones. Nothing is shown when the
// first preparation fails. The preview gets its own way to prepare the pages again, working on a
// captured copy of the source list, while its Sources pointer refers to the local list, which
// outlives the dialog.
void PreviewReport(QWidget* owner, const TReportSources* extra) {
  TReport& report = MainReport();
  TReportSources sources;
  sources.Add(KelvoDataModule().Sources());
  if (extra) sources.Add(*extra);
  if (!PrepareMainReport(sources)) return;
  TPreviewForm preview(report, owner);
  preview.Reprepare = [sources] { return PrepareMainReport(sources); };
  preview.Sources = &sources;
  Prompt().Exec(preview);
}

}  // namespace

void TMainForm::RunReport(const QString& templateFile, const TReportSources* extra) {
  TReport& report = MainReport();
  QString error;
  // Emptied before loading, so that a missing template cannot leave the previous report's layout
  // to be shown under the new request.
  report.Clear();
  // A missing template gives an empty report; a faulty one says why.
  if (!report.LoadFromFile(ReportsFolder() + templateFile, &error) && !error.isEmpty()) {
    ShowRefused(QStringLiteral("Report"), error);
    return;
  }
  // The logo is settled on every run, after the load, because the template has just been replaced.
  // A blank path, a folder or a file that no longer exists all lead to the hidden logo.
  const QString logo = StartupData ? StartupData->Options->ReportLogo : QString();
  if (!logo.trimmed().isEmpty() && QFileInfo(logo.trimmed()).isFile())
    SetReportLogo(report, logo);
  else
    HideReportLogo(report);
  PreviewReport(this, extra);
}

void TMainForm::RunPortfolioReport(const TConsData& data, const QString& templateFile) {
  // The sources hold only a raw pointer to this table, so it must stay alive until RunReport
  // returns.
  const std::unique_ptr<TMemTable> portfolio = MakePortfolioTable(data);
  TReportSources sources;
  sources.Add(QStringLiteral("PortfolioSource"), portfolio.get());
  RunReport(templateFile, &sources);
}

void TMainForm::ReportViewExecute() {
  TProjectForm* form = GetActiveProjectForm();
  if (!form) return;
  TKelvo& kelvo = form->GetKelvo();
  if (!ValidateForOutput(kelvo)) return;
  const QString file =
      Prompt().OpenFileName(QStringLiteral("Open"), ReportsFolder(), QLatin1String(kReportFilter));
  // A cancelled file dialog gives an empty name, and testing that first avoids a needless
  // calculation.
  if (file.isEmpty() || !Calculate(kelvo)) return;
  QString error;
  // Unlike RunReport, any failed load ends here, with a message only if there is a reason to give;
  // no empty report is previewed.
  if (!MainReport().LoadFromFile(file, &error)) {
    if (!error.isEmpty()) ShowRefused(QStringLiteral("Report"), error);
    return;
  }
  PreviewReport(this, nullptr);
}

void TMainForm::ReportDesignExecute() { RunReportDesigner(MainReport(), this); }

void TMainForm::ToolsCheckExecute() {
  TProjectForm* form = GetActiveProjectForm();
  if (!form) return;
  TKelvoValidate& v = *m_validator;
  bool written = true;
  {
    // The inner block ends the wait cursor's life before any message box or page is shown.
    TWaitCursor wait;
    try {
      v.Validate(form->GetKelvo(), true, PrivateTempFolder());
    } catch (const std::runtime_error&) {
      // The findings are complete; only their page could not be stored
      // (a temporary folder gone or full).
      written = false;
    }
  }
  // Tested before the write result: with no findings there is no page worth showing, so a failed
  // write does not matter.
  if (v.FindingCount() == 0)
    Prompt().Message(MsgKind::Information, QApplication::applicationName(),
                     QStringLiteral("No errors found."));
  else if (!written) {
    Prompt().Message(MsgKind::Warning, QApplication::applicationName(),
                     QStringLiteral("The findings could not be written to %1, so they are shown in the "
                                    "program's own window.")
                         .arg(QDir::toNativeSeparators(v.ReportFileName())));
    help::ShowPage(this, QStringLiteral("Kelvo Tessivar Check"), v.ReportPage());
  } else
    // The desktop is asked without holding up the window. When no program
    // of the desktop opens the page (a machine without a web browser), the
    // program's own HTML window shows it.
    Desktop().OpenDocumentLater(v.ReportFileName(), [window = QPointer<TMainForm>(this),
                                                     page = v.ReportPage()](bool opened) {
      // The answer arrives later, when the window may be gone and a newer check may have replaced
      // the findings. Hence the guarded pointer and the captured copy of the page.
      if (!opened && window) help::ShowPage(window, QStringLiteral("Kelvo Tessivar Check"), page);
    });
}

namespace {

// The email window's view of the main window.
class TMainEmailHost final : public IEmailHost {
 public:
  explicit TMainEmailHost(TMainForm& main) : m_main(main) {}
  // Null means no document is open, and the attachment name is then left untouched. The returned
  // valuation still belongs to its document window.
  TKelvo* FrontValuation(QString* attachmentName) override {
    TProjectForm* form = m_main.GetActiveProjectForm();
    if (!form) return nullptr;
    *attachmentName = form->AttachmentFileName();
    return &form->GetKelvo();
  }
  bool PrepareForOutput(TKelvo& kelvo) override {
    // Calculation runs only after validation passes. The second argument is false here, where the
    // Check action passes true and a folder for the page.
    return m_main.Validator().Validate(kelvo, false) && m_main.Calculate(kelvo);
  }

 private:
  TMainForm& m_main;
};

}  // namespace

void TMainForm::FileSendEmailExecute() {
  TProjectForm* form = GetActiveProjectForm();
  if (!form) return;
  // Declared before the email window so that it is destroyed after it; the window keeps no host
  // that has already gone.
  TMainEmailHost host(*this);
  TEmailForm email(form->GetKelvo(), this, &host);
  Prompt().Exec(email);
}
