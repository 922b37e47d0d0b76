/*
 * Runs the main window: it holds the valuations as sub-windows of an MDI area and passes menu and
 * tool bar commands to the one that is current. Commands are QActions kept by name in a table, and
 * menus, tool bar and state changes look them up there, so the actions are built first. What the
 * user can do follows from three things: file or database mode (SetMode), whether documents are
 * open (EnableDocumentMenus), and the current document with its unsaved changes (UpdateActions).
 * Opening, importing and creating all end by showing a TProjectForm and calling UpdateActions.
 */
#include "MainFrm.h"

#include <QAction>
#include <optional>
#include <utility>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>

#include "AboutDlg.h"
#include "CSVImport.h"
#include "DBExportPISCESFrm.h"
#include "PISCESImport.h"
#include "KelvoValidate.h"
#include "OutputSteps.h"
#include "OutputSupport.h"
#include "ConsData.h"
#include "DBDialogFrm.h"
#include "DBCreateFrm.h"
#include "DBGuards.h"
#include "DBMainDat.h"
#include "DBWelcomeFrm.h"
#include "DBAdminFrm.h"
#include "DBBackupFrm.h"
#include "ConsWiz.h"
#include "DBAnalysisFrm.h"
#include "DBCashflowFrm.h"
#include "ExcelScheduleRun.h"
#include "FindFrm.h"
#include "ChartFrm.h"
#include "SensFrm.h"
#include "WorkbookFrm.h"
#include "Help.h"
#include "Kelvo.h"
#include "ProjFrm.h"
#include "Prompter.h"
#include "Services.h"
#include "StartFrm.h"
#include "StartupDat.h"
#include "SysOpFrm.h"
#include "UserSettingsDlg.h"

// The destructor clears this if it still points at the window going away, so code that uses it has
// to allow for null.
TMainForm* MainForm = nullptr;

namespace {

// Captions and patterns alternate, parted by '|', and the patterns of one entry are parted by ';'.
// Both the open and the save dialog use this list.
const char kFileFilter[] =
    "Valuations (*.val)|*.val|PISCES Files (*.pie;*.xml;*.cpi)|*.pie;*.xml;*.cpi|All Files (*.*)|*.*";
const char kWebSite[] = "https://www.orvane.example/kelvo-tessivar/";

}  // namespace

// The order matters: the actions exist before the menus that list them, and both exist before the
// calls at the end, which look up actions and menus by name. The signal connected before
// BuildActions does no harm, as there is no sub-window yet that could be activated.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QApplication::applicationName());
  setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
  m_mdi = new QMdiArea(this);
  m_mdi->setObjectName(QStringLiteral("MdiArea"));
  m_mdi->setBackground(palette().brush(QPalette::Dark));
  setCentralWidget(m_mdi);
  connect(m_mdi, &QMdiArea::subWindowActivated, this, &TMainForm::UpdateActions);

  BuildActions();
  BuildMenus();

  // FormCreate
  EnableDocumentMenus(false);
  if (StartupData) {
    // Fills the File menu as well as the list, so it has to come after BuildMenus.
    LoadRecentFiles(StartupData->Options->IniFileName);
    // A first value only: the Open commands set the folder to the user's files folder each time,
    // while Import and Consolidation take whatever it holds at that moment.
    OpenDialogFolder = StartupData->ExeDir;
    SaveDialogFolder = StartupData->Settings->FilesFolder;
  }
  SetMode(false);  // the start routine sets the mode it chooses
}

TMainForm::~TMainForm() {
  // Document windows go first, while the main window is whole; they add
  // their files to the recent-file list, after it was stored.
  m_destroying = true;
  // ProjectForms returns a list of its own, so deleting the windows does not disturb the loop.
  // With m_destroying set, DocumentDestroyed returns at once and leaves the menus alone.
  for (TProjectForm* form : ProjectForms()) delete form;
  // Left to Qt's parent and child cleanup, the wizard would be deleted in the base class
  // destructor, after the members of this class, m_consData among them, are already gone.
  delete m_consWizard;  // before the rows it refers to
  SetSensitivityReportRunner(nullptr);  // it reports through this window
  // Another validator that was set in the meantime stays in place.
  if (OutputValidator() == m_validator.get()) SetOutputValidator(nullptr);  // it goes with this window
  if (MainData) MainData->RightsChanged = nullptr;  // it shows them in this window
  if (MainForm == this) MainForm = nullptr;
}

// The name serves as object name and as key for Action(), so it has to be unique: a second action
// with the same name would take the first one's place in the table. A null slot leaves the
// connecting to the caller, which is how actions that need an argument get their lambda.
QAction* TMainForm::AddAction(const char* name, const QString& caption, const QKeySequence& key,
                              void (TMainForm::*slot)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QLatin1String(name));
  if (!key.isEmpty()) action->setShortcut(key);
  if (slot) connect(action, &QAction::triggered, this, slot);
  m_actions.insert(QLatin1String(name), action);
  return action;
}

void TMainForm::BuildActions() {
  QStyle* s = style();
  AddAction("FileNew", "&New", QKeySequence(Qt::CTRL | Qt::Key_N), &TMainForm::FileNewExecute)
      ->setIcon(s->standardIcon(QStyle::SP_FileIcon));
  AddAction("FileOpen", "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O), &TMainForm::FileOpenExecute)
      ->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
  AddAction("FileSave", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), &TMainForm::FileSaveExecute)
      ->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
  AddAction("FileSaveAs", "Save &As...", QKeySequence(), &TMainForm::FileSaveAsExecute);
  AddAction("FileClose", "Close", QKeySequence(), &TMainForm::FileCloseExecute);
  AddAction("FileMerge", "&Merge...", QKeySequence(Qt::CTRL | Qt::Key_M), &TMainForm::FileMergeExecute);
  AddAction("FileExit", "E&xit", QKeySequence(), &TMainForm::FileExitExecute);
  AddAction("EditAddTenant", "Add Tenant...", QKeySequence(), &TMainForm::EditAddTenantExecute);
  AddAction("EditAddCaptype", "Add Captype...", QKeySequence(), &TMainForm::EditAddCaptypeExecute);
  AddAction("EditAddCost", "Add Cost...", QKeySequence(), &TMainForm::EditAddCostExecute);
  AddAction("EditAddLease", "Add Lease...", QKeySequence(), &TMainForm::EditAddLeaseExecute);
  AddAction("EditDelete", "Delete", QKeySequence(Qt::Key_Delete), &TMainForm::EditDeleteExecute);
  AddAction("EditCopy", "Copy...", QKeySequence(Qt::CTRL | Qt::Key_C), &TMainForm::EditCopyExecute);
  // Six actions share one handler and differ in the page number that OptionsPage hands to the
  // active document. The numbers jump from 2 to 4, so they can't be replaced by the position in
  // the table.
  const struct {
    const char* name;
    const char* caption;
    int page;
  } kOptionPages[] = {{"OptionsTraditionalValuation", "Traditional Valuation...", 0},
                      {"OptionsProjectedValuation", "Projected Valuation...", 1},
                      {"OptionsDiscountedCashflow", "Discounted Cashflow...", 2},
                      {"OptionsRentalGrowth", "Rental Growth...", 4},
                      {"OptionsInflation", "Inflation...", 5},
                      {"OptionsPurchasersCosts", "Purchasers Costs...", 6}};
  for (const auto& p : kOptionPages) {
    QAction* a = AddAction(p.name, QLatin1String(p.caption), QKeySequence(), nullptr);
    // A copy for the lambda to keep, since the table is local and gone by the time the action is
    // used.
    const int page = p.page;
    connect(a, &QAction::triggered, this, [this, page] { OptionsPage(page); });
  }
  AddAction("OptionsSystemOptions", "System Options...", QKeySequence(), &TMainForm::OptionsSystemOptionsExecute);
  AddAction("OptionsDatabaseAdmin", "Database Admin...", QKeySequence(), &TMainForm::OptionsDatabaseAdminExecute);
  AddAction("OptionsUserSettings", "User Settings...", QKeySequence(), &TMainForm::OptionsUserSettingsExecute);
  AddAction("OptionsSensitivityAnalysis", "Sensitivity Analysis...", QKeySequence(), nullptr);
  AddAction("GoalSeekTraditionalValuation", "Traditional Valuation...", QKeySequence(),
            &TMainForm::GoalSeekTraditionalExecute);
  AddAction("GoalSeekDiscountedCashflow", "Discounted Cashflow...", QKeySequence(), &TMainForm::GoalSeekDCFExecute);
  AddAction("WorkbookCashflow", "Cashflow", QKeySequence(), &TMainForm::WorkbookCashflowExecute);
  // The delivered charts, each shown over the active valuation.
  const struct {
    const char* name;
    const char* caption;
    const char* file;
  } kCharts[] = {{"CashflowGrossNet", "Gross vs Net", "grossvsnet.cht"},
                 {"CaptypesCurrentRent", "Current Rent", "captypecurrent.cht"},
                 {"CaptypesERV", "ERV", "captypeerv.cht"},
                 {"CaptypesValue", "Value", "captypevalue.cht"},
                 {"TenantsCurrentRent", "Current Rent", "tenantcurrent.cht"},
                 {"TenantsERV", "ERV", "tenanterv.cht"},
                 {"AnalysisAgeProfile", "Age Profile", "ageprofile.cht"},
                 {"AnalysisAgeProfileBreaks", "Age Profile (With Breaks)", "ageprofileb.cht"}};
  // The document is looked up when the action is triggered, not here, so a chart shows the
  // valuation that is current at that moment and nothing happens without one.
  for (const auto& c : kCharts) {
    const QString file = QLatin1String(c.file);
    connect(AddAction(c.name, QLatin1String(c.caption), QKeySequence(), nullptr), &QAction::triggered, this,
            [this, file] {
              if (TProjectForm* f = GetActiveProjectForm()) ShowChart(f->GetKelvo(), file, this);
            });
  }
  connect(AddAction("ChartView", "View...", QKeySequence(), nullptr), &QAction::triggered, this, [this] {
    if (TProjectForm* f = GetActiveProjectForm()) ViewChart(f->GetKelvo(), this);
  });
  connect(AddAction("ChartDesign", "Design...", QKeySequence(), nullptr), &QAction::triggered, this, [this] {
    if (TProjectForm* f = GetActiveProjectForm()) DesignNewChart(f->GetKelvo(), this);
  });
  AddAction("GoalSeekSensitivityAnalysis", "Sensitivity Analysis...", QKeySequence(),
            &TMainForm::SensitivityAnalysisExecute);
  AddAction("HelpContents", "Contents...", QKeySequence(), &TMainForm::HelpContentsExecute);
  AddAction("HelpWebSite", "Web Site...", QKeySequence(), &TMainForm::HelpWebSiteExecute);
  AddAction("HelpAbout", "About...", QKeySequence(), &TMainForm::HelpAboutExecute);
  AddAction("TenantSchedule", "Tenant Schedule...", QKeySequence(), &TMainForm::TenantScheduleExecute);
  AddAction("FileSearch", "Search...", QKeySequence(), &TMainForm::FileSearchExecute);
  AddAction("FileConsolidation", "Consolidation...", QKeySequence(), &TMainForm::FileConsolidationExecute);
  AddAction("ReportExcelTenantSchedule", "Excel Tenant Schedule (Old)", QKeySequence(),
            &TMainForm::ExcelTenantScheduleExecute);
  AddAction("ReportExcelTenantSchedule2", "Excel Tenant Schedule", QKeySequence(),
            &TMainForm::ExcelTenantSchedule2Execute);
  // The captions repeat those of FileSave and FileSaveAs on purpose: SetMode shows either the file
  // commands or the database commands, so the user sees one Save and one Save As.
  AddAction("DBFileSave", "&Save...", QKeySequence(), &TMainForm::DBFileSaveExecute);
  AddAction("DBFileSaveAs", "Save &As...", QKeySequence(), &TMainForm::DBFileSaveAsExecute);
  AddAction("DBFileOpenExternalFile", "Open External File...", QKeySequence(),
            &TMainForm::DBFileOpenExternalFileExecute);
  AddAction("DBFileSaveExternalFile", "Save External File...", QKeySequence(),
            &TMainForm::DBFileSaveExternalFileExecute);
  AddAction("DBFileAnalysis", "Analysis", QKeySequence(), &TMainForm::DBFileAnalysisExecute);
  AddAction("DBFileOpen", "&Open...", QKeySequence(), &TMainForm::DBFileOpenExecute);
  AddAction("DBFileImport", "Import...", QKeySequence(), &TMainForm::DBFileImportExecute);
  AddAction("DBFileExport", "Export...", QKeySequence(), &TMainForm::DBFileExportExecute);
  AddAction("DBFileCashflow", "Cashflow", QKeySequence(), &TMainForm::DBFileCashflowExecute);
  AddAction("WindowCascade", "&Cascade", QKeySequence(), &TMainForm::WindowCascadeExecute);
  AddAction("WindowTileHorizontal", "Tile", QKeySequence(), &TMainForm::WindowTileExecute);
  // Has to come before the lines below, which look up ToolsCheck and FileSendEmail, and before
  // BuildMenus, which lists the report actions; none of these is added above.
  BuildOutputActions();
  Action("ToolsCheck")->setShortcut(QKeySequence(Qt::Key_F7));
  Action("DBFileOpen")->setIcon(s->standardIcon(QStyle::SP_DirOpenIcon));
  Action("DBFileSave")->setIcon(s->standardIcon(QStyle::SP_DriveHDIcon));
  Action("FileSendEmail")->setIcon(s->standardIcon(QStyle::SP_MessageBoxInformation));
  Action("EditAddTenant")->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
  Action("EditAddCaptype")->setIcon(s->standardIcon(QStyle::SP_FileDialogListView));
  Action("EditAddCost")->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
  Action("EditAddLease")->setIcon(s->standardIcon(QStyle::SP_FileIcon));
  Action("TenantSchedule")->setIcon(s->standardIcon(QStyle::SP_FileDialogInfoView));
  Action("ToolsCheck")->setIcon(s->standardIcon(QStyle::SP_DialogApplyButton));
  Action("FileConsolidation")->setIcon(s->standardIcon(QStyle::SP_ComputerIcon));
  Action("FileSearch")->setIcon(s->standardIcon(QStyle::SP_FileDialogStart));
  Action("DBFileAnalysis")->setIcon(s->standardIcon(QStyle::SP_DesktopIcon));
  Action("DBFileCashflow")->setIcon(s->standardIcon(QStyle::SP_DriveNetIcon));
}

// Menus and tool bar share the same QAction objects, so enabling or hiding an action once changes
// it wherever it appears. Each top-level menu is also stored under its key, through which
// EnableDocumentMenus finds it again.
void TMainForm::BuildMenus() {
  auto menu = [this](const char* key, const QString& caption) {
    QMenu* m = menuBar()->addMenu(caption);
    m->setObjectName(QLatin1String(key));
    m_menus.insert(QLatin1String(key), m);
    return m;
  };
  // Adds the named actions to a menu or tool bar; "|" is a separator.
  auto add = [this](auto* target, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      // Only the first character is tested, so no action name may begin with '|'.
      if (n[0] == '|')
        target->addSeparator();
      else
        target->addAction(Action(QLatin1String(n)));
    }
  };
  m_fileMenu = menu("FileMenu", "&File");
  add(m_fileMenu, {"FileNew", "|", "DBFileOpen", "DBFileSave", "DBFileSaveAs", "|", "FileOpen", "FileSave",
                   "FileSaveAs", "|", "DBFileOpenExternalFile", "DBFileSaveExternalFile", "FileClose", "|",
                   "FileSendEmail", "FileConsolidation", "DBFileAnalysis", "FileSearch", "DBFileImport",
                   "DBFileExport", "|", "FileMerge"});
  // Marks the place of the recent files: RebuildRecentMenu inserts them between this separator and
  // the next one, so nothing else should be put between the two.
  m_recentSeparator = m_fileMenu->addSeparator();
  m_fileMenu->addSeparator();
  add(m_fileMenu, {"FileExit"});
  // Rebuilt each time the menu opens, because documents add to the list without telling the menu.
  connect(m_fileMenu, &QMenu::aboutToShow, this, &TMainForm::RebuildRecentMenu);

  add(menu("EditMenu", "&Edit"),
      {"EditAddTenant", "EditAddCaptype", "EditAddCost", "EditAddLease", "|", "EditCopy", "EditDelete"});
  // One of two menus with the caption "Options". EnableDocumentMenus shows this one while
  // documents are open and ProgramOptionsMenu otherwise, so only one is seen at a time.
  add(menu("DocOptionsMenu", "&Options"),
      {"OptionsTraditionalValuation", "OptionsProjectedValuation", "OptionsDiscountedCashflow", "OptionsRentalGrowth",
       "OptionsInflation", "OptionsPurchasersCosts", "|", "OptionsUserSettings", "OptionsSystemOptions"});
  add(menu("ProgramOptionsMenu", "&Options"), {"OptionsUserSettings", "OptionsSystemOptions", "OptionsDatabaseAdmin"});
  add(menu("GoalSeekMenu", "&Goal Seek"), {"GoalSeekTraditionalValuation", "GoalSeekDiscountedCashflow"});
  add(menu("ToolsMenu", "&Tools"), {"GoalSeekSensitivityAnalysis", "TenantSchedule", "ToolsCheck"});
  add(menu("ReportsMenu", "&Reports"),
      {"ReportMainIncome", "ReportIncomeBreakdown", "ReportValuation", "ReportIncomeAnalysis", "|",
       "ReportTenantSchedule", "ReportTenantDetails", "ReportTenantBreakdown", "ReportExcelTenantSchedule2", "|",
       "ReportRunningYield", "ReportGrossDCF", "ReportNetDCF", "|", "ReportView"});
  add(menu("WorkbookMenu", "Wor&kbook"), {"WorkbookCashflow"});
  QMenu* charts = menu("ChartsMenu", "&Charts");
  // The submenus are not stored by key; they are hidden and shown along with the Charts menu they
  // belong to.
  add(charts->addMenu(QStringLiteral("Cashflow")), {"CashflowGrossNet"});
  add(charts->addMenu(QStringLiteral("Cap Types")), {"CaptypesCurrentRent", "CaptypesERV", "CaptypesValue"});
  add(charts->addMenu(QStringLiteral("Tenants")), {"TenantsCurrentRent", "TenantsERV"});
  add(charts->addMenu(QStringLiteral("Income Analysis")), {"AnalysisAgeProfile", "AnalysisAgeProfileBreaks"});
  add(charts, {"|", "ChartView"});
  add(menu("WindowMenu", "&Window"), {"WindowCascade", "WindowTileHorizontal"});
  add(menu("HelpMenu", "&Help"), {"HelpContents", "HelpWebSite", "|", "HelpAbout"});

  m_toolbar = addToolBar(QStringLiteral("Standard"));
  m_toolbar->setObjectName(QStringLiteral("Standard"));
  m_toolbar->setMovable(false);
  add(m_toolbar, {"FileNew", "FileOpen", "FileSave", "DBFileOpen", "DBFileSave", "FileSendEmail", "|",
                  "EditAddTenant", "EditAddCaptype", "EditAddCost", "EditAddLease", "|", "TenantSchedule",
                  "ToolsCheck", "|", "FileConsolidation", "FileSearch", "|", "DBFileAnalysis", "DBFileCashflow"});
}

// ---------------------------------------------------------------------------
// Documents

QList<TProjectForm*> TMainForm::ProjectForms() const {
  // A snapshot in the order the windows were created. Callers may close or delete forms while
  // walking it, and sub-windows of other kinds are left out.
  QList<TProjectForm*> forms;
  for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
    if (auto* f = qobject_cast<TProjectForm*>(w)) forms << f;
  return forms;
}

TProjectForm* TMainForm::GetActiveProjectForm() const {
  // currentSubWindow still names the document while a dialog or another program has the
  // activation, when activeSubWindow could be null. The cast gives null if there is no sub-window
  // or it is not a valuation.
  return qobject_cast<TProjectForm*>(m_mdi->currentSubWindow());
}

TProjectForm* TMainForm::FindProjectForm(const QString& name) const {
  // The names are compared exactly, letter case included, so the same file reached by a different
  // spelling of its path does not count as open.
  for (TProjectForm* f : ProjectForms())
    if (f->GetFileName() == name) return f;
  return nullptr;
}

void TMainForm::DocumentDestroyed(TProjectForm* form) {
  if (m_destroying) return;
  // The form going away may still be in the list, so it is left out of the count. With two
  // documents open, closing one leaves a count of 1 and the menus stay; closing the last gives 0
  // and they are switched off.
  int others = 0;
  for (TProjectForm* f : ProjectForms())
    if (f != form) ++others;
  if (others == 0) EnableDocumentMenus(false);
  RebuildRecentMenu();
  UpdateActions();
}

void TMainForm::RefreshProjectTrees() {
  for (TProjectForm* f : ProjectForms()) f->BuildTree();
}

void TMainForm::UpdateReletDates(int months) {
  // One answer covers all the documents; anything but Yes leaves every one unchanged.
  if (Prompt().Question(QStringLiteral("Update relet dates in all opened valuations?"), false, Ask::Destructive) != Answer::Yes) return;
  for (TProjectForm* f : ProjectForms()) f->UpdateReletDates(months);
}

// The height left for a document window below the bars and inside its own caption and frame, never
// less than 100. With a height of 800, a menu bar of 22, a tool bar of 30, a caption of 24 and a
// frame of 2 it is 800 - 52 - 24 - 4 - 4 = 716. A bar that is not visible takes nothing off, which
// also holds before the main window is first shown.
int TMainForm::DocumentAreaHeight() const {
  int bars = 0;
  if (menuBar()->isVisible()) bars += menuBar()->height();
  if (m_toolbar->isVisible()) bars += m_toolbar->height();
  const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  return std::max(100, height() - bars - caption - 2 * frame - 4);
}

static void ShowDocument(QMdiArea* area, TProjectForm* form) {
  form->show();
  area->setActiveSubWindow(form);
}

// In database mode a new valuation has to belong to a stored property, so the work goes to
// NewDatabaseProperty. In file mode the document starts from the template and has no file yet.
void TMainForm::NewValuation() {
  if (m_database) {
    NewDatabaseProperty();
    return;
  }
  auto kelvo = std::make_unique<TKelvo>();
  // An empty answer means the template was taken. Otherwise it holds the reason without a full
  // stop, as the message below adds one, and the valuation opens all the same.
  const QString refused = kelvo->NewFromTemplate(StartupData ? StartupData->Options->DefaultTemplate : QString());
  if (!refused.isEmpty())
    Prompt().Message(MsgKind::Warning, QString(),
                     refused + QStringLiteral(". The new valuation starts from the built-in defaults."));
  // The form takes over the valuation; the local pointer is null from here on.
  auto* form = new TProjectForm(std::move(kelvo), this);
  form->BuildTree();
  form->setWindowTitle(QStringLiteral("Untitled"));
  ShowDocument(m_mdi, form);
  UpdateActions();
}

// The ending decides how a file is read: .pie, .xml and .cpi are imported as PISCES files, and
// every other ending, or none, is opened as a valuation. Case does not matter, so "A.PIE" is
// imported too.
void TMainForm::OpenFile(const QString& name) {
  const QString ext = QFileInfo(name).suffix().toLower();
  if (ext != QLatin1String("pie") && ext != QLatin1String("xml") && ext != QLatin1String("cpi")) {
    // A valuation that is already open is brought to the front instead of being loaded a second
    // time beside its unsaved changes.
    if (TProjectForm* open = FindProjectForm(name)) {
      ShowDocument(m_mdi, open);
      return;
    }
    auto* form = new TProjectForm(std::make_unique<TKelvo>(), this);
    if (!form->OpenFile(name)) {
      // The form was made before the file was read, so a failed read has to remove it and set the
      // actions again.
      delete form;
      UpdateActions();
      return;
    }
    ShowDocument(m_mdi, form);
    UpdateActions();
    return;
  }
  TPiscesFile pisces;
  pisces.ShowWarnings = StartupData ? StartupData->Options->ShowPISCESWarnings : true;
  pisces.TempFolder = StartupData ? StartupData->TempDir : QString();
  pisces.Owner = this;
  // The import fills a valuation that has no window yet. If it fails, the valuation is simply
  // dropped and the user's open documents are not touched.
  auto kelvo = std::make_unique<TKelvo>();
  // The reader starts the property from the template again and tells of
  // one it refuses.
  kelvo->NewFromTemplate(StartupData ? StartupData->Options->DefaultTemplate : QString());
  if (pisces.Import(name, *kelvo)) {
    auto* form = new TProjectForm(std::move(kelvo), this);
    form->BuildTree();
    // The imported data is not stored as a valuation, so the document counts as changed, and
    // UpdateActions enables Save for it.
    form->SetModified(true);
    form->setWindowTitle(QStringLiteral("Untitled"));
    ShowDocument(m_mdi, form);
    UpdateActions();
  }
}

void TMainForm::OpenRecentFile(const QString& name) {
  // Looked for before the check on disk, so a document that is open can still be brought to the
  // front after its file was moved or deleted.
  if (TProjectForm* open = FindProjectForm(name)) {
    ShowDocument(m_mdi, open);
    return;
  }
  if (!QFileInfo::exists(name)) {
    Prompt().Message(MsgKind::Error, QStringLiteral("Open"), name + "\n\rFile not found.");
    return;
  }
  const QString ext = QFileInfo(name).suffix().toLower();
  if (ext != QLatin1String("pie") && ext != QLatin1String("cpi")) {
    auto* form = new TProjectForm(std::make_unique<TKelvo>(), this);
    if (!form->OpenFile(name)) {
      delete form;
    } else {
      form->SetFileName(name);
      ShowDocument(m_mdi, form);
    }
    UpdateActions();
    return;
  }
  TPiscesFile pisces;
  pisces.ShowWarnings = StartupData ? StartupData->Options->ShowPISCESWarnings : true;
  pisces.Owner = this;
  auto kelvo = std::make_unique<TKelvo>();
  if (pisces.Import(name, *kelvo)) {
    auto* form = new TProjectForm(std::move(kelvo), this);
    form->BuildTree();
    ShowDocument(m_mdi, form);
    UpdateActions();
  }
}

// ---------------------------------------------------------------------------
// Modes and menus

void TMainForm::SetMode(bool database) {
  // Set first, because RebuildRecentMenu and UpdateActions below read it.
  m_database = database;
  setWindowTitle(QApplication::applicationName() + (database ? QStringLiteral(" Professional") : QString()));
  for (const char* n : {"FileOpen", "FileSaveAs", "FileSave"}) Action(QLatin1String(n))->setVisible(!database);
  // Shown here whatever the user's rights are. ApplyUserRights narrows Database Admin, Import and
  // Export afterwards, so it has to run again after each change to database mode.
  for (const char* n : {"OptionsDatabaseAdmin", "DBFileOpenExternalFile", "DBFileSaveExternalFile", "DBFileOpen",
                        "DBFileSave", "DBFileSaveAs", "DBFileAnalysis", "DBFileCashflow", "DBFileImport",
                        "DBFileExport"})
    Action(QLatin1String(n))->setVisible(database);
  RebuildRecentMenu();
  UpdateActions();
}

void TMainForm::ApplyUserRights() {
  // Followed whenever the rights stored change under the logged-in user.
  if (MainData) MainData->RightsChanged = [this] { ApplyUserRights(); };
  // Without the tables (no database reached at the start) the actions stay
  // for whoever sets the connection right; a user logged out has none.
  const bool admin = !MainData || (!MainData->TablesOpen && !MainData->LoggedOut()) ||
                     MainData->Holds(TMainData::Right::Administer);
  // Database mode and the right are both needed. Without MainData the right counts as given, and
  // the test stops there, so the null pointer is not used. With the tables open it depends on
  // Holds: a user without Administer loses all three actions.
  for (const char* n : {"OptionsDatabaseAdmin", "DBFileImport", "DBFileExport"})
    Action(QLatin1String(n))->setVisible(m_database && admin);
  RebuildRecentMenu();
}

// `d` tells whether documents are open. Some commands need a document and others, such as Search,
// Consolidation and Import, are kept for when there is none. This sets enabling, while SetMode and
// ApplyUserRights set whether the database commands are visible, so the two do not undo each
// other.
void TMainForm::EnableDocumentMenus(bool d) {
  for (const char* m : {"EditMenu", "DocOptionsMenu", "GoalSeekMenu", "ToolsMenu", "ReportsMenu", "WorkbookMenu",
                        "ChartsMenu", "WindowMenu"})
    Menu(QLatin1String(m))->menuAction()->setVisible(d);
  for (const char* n : {"FileSearch", "FileConsolidation", "DBFileAnalysis", "DBFileCashflow", "DBFileImport",
                        "DBFileExport"})
    Action(QLatin1String(n))->setEnabled(!d);
  for (const char* n : {"FileSendEmail", "EditAddTenant", "EditAddCaptype", "EditAddCost", "EditAddLease",
                        "TenantSchedule", "ToolsCheck"})
    Action(QLatin1String(n))->setEnabled(d);
  Menu(QStringLiteral("ProgramOptionsMenu"))->menuAction()->setVisible(!d);
}

// Sets the file commands from the current document. It runs whenever another sub-window is
// activated, after documents come and go, and on each ModifiedChanged of a document it has seen as
// current.
void TMainForm::UpdateActions() {
  TProjectForm* active = GetActiveProjectForm();
  const bool modified = active && active->IsModified();
  Action(QStringLiteral("FileSave"))->setEnabled(modified);
  Action(QStringLiteral("FileSaveAs"))->setEnabled(active != nullptr);
  Action(QStringLiteral("FileClose"))->setEnabled(active != nullptr);
  // In file mode New and Open are always enabled, as several valuations may be open. In database
  // mode they are enabled only while there is no current document, so the open one has to be
  // closed first.
  Action(QStringLiteral("FileNew"))->setEnabled(!m_database || !active);
  Action(QStringLiteral("FileOpen"))->setEnabled(!m_database || !active);
  // Save As to the database needs unsaved changes just as Save does, unlike FileSaveAs above,
  // which needs only a document.
  Action(QStringLiteral("DBFileSave"))->setEnabled(modified);
  Action(QStringLiteral("DBFileSaveAs"))->setEnabled(modified);
  Action(QStringLiteral("DBFileSaveExternalFile"))->setEnabled(active != nullptr);
  Action(QStringLiteral("DBFileOpen"))->setEnabled(!active);
  Action(QStringLiteral("DBFileOpenExternalFile"))->setEnabled(!active);
  // UniqueConnection matters, as this runs many times for the same document: without it each run
  // would add a further connection, and a single change would call this method again and again.
  if (active) {
    // Watch the active document's unsaved-changes flag.
    connect(active, &TProjectForm::ModifiedChanged, this, &TMainForm::UpdateActions, Qt::UniqueConnection);
  }
}

// ---------------------------------------------------------------------------
// Recent files

void TMainForm::LoadRecentFiles(const QString& iniFile) {
  m_recent.Load(iniFile);
  RebuildRecentMenu();
}

void TMainForm::SaveRecentFiles(const QString& iniFile) { m_recent.Save(iniFile); }

void TMainForm::RebuildRecentMenu() {
  // The old entries are taken out before anything else, so that switching to database mode leaves
  // none behind.
  for (QAction* a : m_recentActions) {
    m_fileMenu->removeAction(a);
    // Not deleted at once, because the rebuild may be running as a result of the very action the
    // user chose, for instance when opening a recent file changes the menu.
    a->deleteLater();
  }
  m_recentActions.clear();
  if (m_database) return;  // database mode hides the list
  QAction* before = nullptr;
  const QList<QAction*> all = m_fileMenu->actions();
  const int at = all.indexOf(m_recentSeparator);
  // The entries go in front of the action that follows the marker, which is the second separator.
  // If nothing followed, `before` would stay null and insertAction would append them to the end of
  // the menu.
  if (at >= 0 && at + 1 < all.size()) before = all[at + 1];
  const QStringList& entries = m_recent.Entries();
  for (int i = 0; i < entries.size(); ++i) {
    // The number carries the '&', so the first entry reads "1" and its path and can be chosen with
    // the key 1.
    auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(entries[i]), m_fileMenu);
    a->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
    // The action keeps its own copy of the path, so a later change to the list can't alter what an
    // entry opens.
    const QString name = entries[i];
    connect(a, &QAction::triggered, this, [this, name] { OpenRecentFile(name); });
    m_fileMenu->insertAction(before, a);
    m_recentActions << a;
  }
}

// ---------------------------------------------------------------------------
// Dialogs

QString TMainForm::ExecuteOpenDialog(const QString& title) {
  // Callers take an empty name as a cancelled dialog.
  return Prompt().OpenFileName(title, OpenDialogFolder, QLatin1String(kFileFilter));
}

QString TMainForm::ExecuteSaveDialog(const QString& title, const QString& proposed) {
  return Prompt().SaveFileName(title, SaveDialogFolder, proposed, QLatin1String(kFileFilter), QStringLiteral("val"));
}

void TMainForm::ShowWelcome() {
  // The welcome dialog gets the main window's open dialog as a callback, so browsing from there
  // uses the same folder and filter as the rest of the program.
  TStartForm welcome(this, [this] { return ExecuteOpenDialog(QStringLiteral("Open")); });
  welcome.SetFiles(m_recent.Entries());
  if (Prompt().Exec(welcome) != QDialog::Accepted) return;
  if (welcome.OpenSelected())
    OpenFile(welcome.ChosenFile());
  else
    NewValuation();
  // The tenant schedule is offered for a new valuation only. The document is looked up again,
  // because creating one may have failed and left none.
  if (!welcome.OpenSelected() && welcome.ShowTenantSchedule())
    if (TProjectForm* active = GetActiveProjectForm()) active->ShowTenantSchedule();
}

void TMainForm::ShowDatabaseWelcome() {
  // The four callbacks are the choices the dialog offers. The chosen one runs after Exec has
  // returned, so the windows it opens do not sit on top of the welcome dialog.
  TDBWelcomeForm welcome(this, {[this] { FileNewExecute(); }, [this] { DBFileOpenExecute(); },
                                [this] { Action(QStringLiteral("DBFileAnalysis"))->trigger(); },
                                [this] { Action(QStringLiteral("DBFileCashflow"))->trigger(); }});
  if (Prompt().Exec(welcome) != QDialog::Accepted) return;
  welcome.ChosenAction();
}

// ---------------------------------------------------------------------------
// Database mode: creating properties, saving revisions, external files

bool TMainForm::DatabaseReady() {
  // A lost connection is made again first. If that fails, this returns without a message of its
  // own; the message below is for a program with no database object, server connection or open
  // database.
  if (MainData && !MainData->EnsureConnected()) return false;
  if (!MainData || !MainData->ServerConnected || !MainData->DatabaseOpen) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("Database not connected."));
    return false;
  }
  // The tables are opened here if they are not open yet. A true result also means that MainData is
  // not null, which NewDatabaseProperty relies on.
  return MainData->TablesOpen || MainData->OpenTables();
}

// Asks for the property, stores it with a first valuation, then shows that valuation. Each step
// that fails or is cancelled ends the method, and no window is made before the database has taken
// the property.
void TMainForm::NewDatabaseProperty() {
  if (!DatabaseReady()) return;
  TDBCreateForm dialog(this);
  if (!dialog.Execute()) return;
  int propertyID = 0;
  int valuationID = 0;
  bool created = false;
  auto kelvo = std::make_unique<TKelvo>();
  {
    // The inner block ends the busy cursor as soon as the storing is done, before any window is
    // shown or any message of the later steps appears.
    THourglass busy;
    // CreateProperty gets the bare pointer, so the valuation still belongs to this method and can
    // be handed to the form afterwards. The two IDs are set through the pointers and are used only
    // if it succeeds.
    created = MainData->CreateProperty(dialog.Name->text(), dialog.Number->text(), &propertyID, &valuationID,
                                       dialog.ChosenPriority(), kelvo.get());
  }
  if (!created) return;
  // Stored once its commit was answered: the window shows the valuation
  // that was stored and the browser follows, with no read that a
  // connection lost right after the commit would turn into a failure.
  const std::optional<TRevisionWrite> stored = std::exchange(MainData->LastStored, std::nullopt);
  // The browser is told only if it exists, and before the new window is shown.
  if (DBDialogForm) DBDialogForm->ShowStored(propertyID, valuationID);
  auto* form = new TProjectForm(std::move(kelvo), this);
  // The record is used only if it belongs to the valuation just created. If there is none, or it
  // names another, the valuation is read from the database instead, and a failed read removes the
  // window again.
  if (stored && stored->valuationID == valuationID) {
    form->ShowStoredRevision(*stored);
  } else if (!form->LoadFromDatabase(valuationID)) {
    delete form;
    UpdateActions();
    return;
  }
  ShowDocument(m_mdi, form);
  UpdateActions();
  if (dialog.ShowTenantSchedule->isChecked()) form->ShowTenantSchedule();
}

// The property browser opens revisions; until it is part of the program the
// welcome dialog's "Open Property" tells so.
void TMainForm::DBFileSaveExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->SaveToDatabase();
}

void TMainForm::DBFileSaveAsExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->SaveAsToDatabase();
}

void TMainForm::DBFileOpenExternalFileExecute() {
  if (StartupData) OpenDialogFolder = StartupData->Settings->FilesFolder;
  const QString name = ExecuteOpenDialog(QStringLiteral("Open External File"));
  if (name.isEmpty()) return;
  // Opening may fail, and an import gets a window without this file name, so the document is
  // looked up by name below and may not be found. An import was already marked as modified by
  // OpenFile.
  OpenFile(name);
  // Marked modified, so that it can be saved into the database.
  if (TProjectForm* form = FindProjectForm(name)) form->SetModified(true);
}

// ---------------------------------------------------------------------------
// Action handlers

void TMainForm::FileOpenExecute() {
  // Taken from the settings each time, so a files folder changed under User Settings applies to
  // the next Open.
  if (StartupData) OpenDialogFolder = StartupData->Settings->FilesFolder;
  const QString name = ExecuteOpenDialog(QStringLiteral("Open"));
  if (!name.isEmpty()) OpenFile(name);
}

void TMainForm::FileSaveExecute() {
  // This pattern recurs in the handlers below: the document is looked up at the moment of use, and
  // without one the command does nothing, even if a shortcut reaches it.
  if (TProjectForm* f = GetActiveProjectForm()) f->Save();
}

void TMainForm::FileSaveAsExecute() {
  if (StartupData) SaveDialogFolder = StartupData->Settings->FilesFolder;
  if (TProjectForm* f = GetActiveProjectForm()) f->SaveAs();
}

void TMainForm::FileCloseExecute() {
  TFocusKeeper keep;  // the next document, or this window, takes the keys
  // close() asks the document first and may be refused, in which case the window stays.
  if (TProjectForm* f = GetActiveProjectForm()) f->close();
}

void TMainForm::FileMergeExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->Merge();
}

void TMainForm::EditAddTenantExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->AddTenant();
}
void TMainForm::EditAddCaptypeExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->AddCaptype();
}
void TMainForm::EditAddCostExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->AddCost();
}
void TMainForm::EditAddLeaseExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->AddLease();
}
void TMainForm::EditDeleteExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->DeleteSelected();
}
void TMainForm::EditCopyExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->CopySelected();
}
void TMainForm::OptionsPage(int page) {
  if (TProjectForm* f = GetActiveProjectForm()) f->EditOptions(page);
}
// A settings file the user's OK could not write: the values hold in memory.
static void WarnNotSaved(const QString& what, const QString& file) {
  Prompt().Message(MsgKind::Warning, QString(),
                   "The " + what + " could not be saved to " + QDir::toNativeSeparators(file) +
                       ". They apply until the program ends.");
}

void TMainForm::OptionsSystemOptionsExecute() {
  if (!StartupData) return;
  TKelvoOptions& options = *StartupData->Options;
  TSystemOptionsForm dialog(this);
  dialog.SetDatabaseMode(m_database);
  // Relet dates go straight to the open valuations through this callback, not by way of LoadFrom
  // and StoreTo.
  dialog.SetReletCallback([this](int months) { UpdateReletDates(months); });
  dialog.LoadFrom(options);
  // The options are changed only after OK, so Cancel leaves them as they were. Once stored they
  // hold in memory even if the file can't be written, which is what the warning tells.
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  dialog.StoreTo(options);
  if (!options.SaveOptions()) WarnNotSaved(QStringLiteral("options"), options.IniFileName);
  // Every open document draws its tree again, so that the trees agree with the new options, saved
  // or not.
  RefreshProjectTrees();
}
void TMainForm::OptionsDatabaseAdminExecute() {
  if (MainData) RunDatabaseAdmin(*MainData, this);
}
void TMainForm::OptionsUserSettingsExecute() {
  if (!StartupData) return;
  TUserSettings& settings = *StartupData->Settings;
  TUserSettingsDlgForm dialog(this);
  // The same order as for the system options: load, ask, store after OK, then save. Here the
  // documents are not redrawn.
  dialog.LoadFrom(settings);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  dialog.StoreTo(settings);
  if (!settings.SaveUserSettings()) WarnNotSaved(QStringLiteral("user settings"), settings.UserIniFile);
}
void TMainForm::GoalSeekTraditionalExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->GoalSeekTraditional();
}
void TMainForm::GoalSeekDCFExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->GoalSeekDCF();
}
void TMainForm::WorkbookCashflowExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) ShowCashflowWorkbook(f->GetKelvo(), this);
}
void TMainForm::SensitivityAnalysisExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) ShowSensitivityAnalysis(f->GetKelvo(), this);
}
void TMainForm::TenantScheduleExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->ShowTenantSchedule();
}
void TMainForm::DBFileSaveExternalFileExecute() {
  if (TProjectForm* f = GetActiveProjectForm()) f->SaveExternalFile();
}
void TMainForm::DBFileImportExecute() {
  // Takes .csv and .txt as well, which the Open dialog does not list. The folder is the one last
  // set for opening.
  const QString name = Prompt().OpenFileName(
      QStringLiteral("Import"), OpenDialogFolder,
      QStringLiteral("Import Files (*.pie;*.xml;*.cpi;*.csv;*.txt)|*.pie;*.xml;*.cpi;*.csv;*.txt|All Files (*.*)|*.*"));
  if (!name.isEmpty()) ImportFile(name);
}
// Imports into the database, unlike OpenFile, which makes a document window. The ending picks the
// importer: .pie, .xml and .cpi go to PISCES, .csv and .txt to CSV, in any letter case.
void TMainForm::ImportFile(const QString& name) {
  const QString ext = QFileInfo(name).suffix().toLower();
  const bool pisces = ext == QLatin1String("pie") || ext == QLatin1String("xml") || ext == QLatin1String("cpi");
  const bool csv = ext == QLatin1String("txt") || ext == QLatin1String("csv");
  // "All Files" in the dialog lets other endings through, so they are turned away here, before the
  // database is touched.
  if (!pisces && !csv) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Unknown file format."));
    return;
  }
  if (!MainData || !StartupData) return;
  // A database action as any other (a lost connection made again first,
  // the database's answers told in plain words); a log that cannot be
  // opened, or a map or file that cannot be read, ends the import here.
  try {
    MainData->RunAction([&] {
      // The names are joined with no separator between them, so TempDir, like DataDir below, has
      // to end with '/'.
      const QString folder = StartupData->TempDir + QStringLiteral("Import/");
      // Both importers are run through their common base and differ only in how they are made. The
      // object is destroyed at the end of the action, also when Execute throws.
      std::unique_ptr<TImport> import;
      if (pisces)
        import = std::make_unique<TPISCESImport>(*MainData,
                                                 StartupData->DataDir + QStringLiteral("PISCESImport.log"),
                                                 StartupData->Options->ShowPISCESWarnings, folder, this);
      else
        import = std::make_unique<TCSVImport>(*MainData, StartupData->DataDir + QStringLiteral("CSVImport.log"),
                                              folder, this);
      import->Execute(name);
    });
  } catch (const std::exception& e) {
    Prompt().Message(MsgKind::Error, QString(), QString::fromUtf8(e.what()));
  }
}
void TMainForm::DBFileExportExecute() {
  if (!MainData) return;
  // The form is made inside the action, so anything its constructor or Execute does in the
  // database is covered by RunAction too.
  MainData->RunAction([this] {
    TDBExportPISCESForm form(*MainData, this);
    form.Execute();
  });
}
void TMainForm::DBFileCashflowExecute() { ShowDatabaseCashflow(MainData, this); }
void TMainForm::HelpContentsExecute() { help::ShowContents(this); }
void TMainForm::HelpWebSiteExecute() { QDesktopServices::openUrl(QUrl(QLatin1String(kWebSite))); }
void TMainForm::HelpAboutExecute() {
  TAboutForm about(this);
  about.SetVersion(StartupData ? StartupData->Version : QString());
  Prompt().Exec(about);
}
void TMainForm::WindowCascadeExecute() { m_mdi->cascadeSubWindows(); }
void TMainForm::WindowTileExecute() { m_mdi->tileSubWindows(); }

void TMainForm::resizeEvent(QResizeEvent* event) {
  // The base class lays out bars and document area first, so the documents below adjust to the new
  // sizes.
  QMainWindow::resizeEvent(event);
  // The desktop may apply the maximised size only after the first document
  // window was placed (a file named on the command line).
  for (TProjectForm* f : ProjectForms()) f->FollowMainWindow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Each document window may refuse (Cancel, or a failed save).
  for (TProjectForm* f : ProjectForms()) {
    // All documents are asked before any of them is closed. With three open and the second
    // refusing, the third is not asked and all three stay open, though the first may already have
    // been saved.
    if (!f->CanClose()) {
      event->ignore();
      return;
    }
  }
  // Comes after the last document has agreed, so a close that is called off gives no reminder and
  // stores no recent files.
  if (m_database && MainData) RemindBackupOnClose(*MainData, this);
  if (StartupData) SaveRecentFiles(StartupData->Options->IniFileName);
  event->accept();
}

// The search dialog is made on first use and then kept, so its results are still there for the
// consolidation wizard. The files folder is read at that moment; a later change in the settings
// does not reach a dialog already made.
TFindForm* TMainForm::FindForm() {
  if (!m_findForm) {
    const QString folder = StartupData ? StartupData->Settings->FilesFolder : QString();
    m_findForm = new TFindForm(folder, this);
  }
  return m_findForm;
}

void TMainForm::FileSearchExecute() {
  TFindForm* form = FindForm();
  // OK without a chosen file opens nothing.
  if (Prompt().Exec(*form) == QDialog::Accepted && !form->ChosenFile().isEmpty()) OpenFile(form->ChosenFile());
}

void TMainForm::RunExcelSchedule(bool older) {
  TProjectForm* form = GetActiveProjectForm();
  // Validation comes before the wait cursor, so anything it asks or tells the user appears with
  // the normal one. If it refuses, no workbook is made.
  if (!form || !ValidateForOutput(form->GetKelvo())) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RunExcelTenantSchedule(form->GetKelvo(), older ? TScheduleLayout::Older : TScheduleLayout::Accommodation,
                         PrivateTempFolder());
  QApplication::restoreOverrideCursor();
}

void TMainForm::DBFileAnalysisExecute() {
  if (!CheckConnectedDatabase(MainData)) return;
  // The analysis and the consolidation wizard share this one object; whichever is used first
  // creates it, and the rows one of them leaves there are what the other finds.
  if (!m_consData) m_consData = std::make_unique<TConsData>();
  TDBAnalysisForm form(*MainData, *m_consData, PrivateTempFolder(), this);
  // The analysis names the report file itself, while the consolidation wizard always uses the same
  // one.
  form.SetReportRunner([this](const TConsData& data, const QString& file) { RunPortfolioReport(data, file); });
  Prompt().Exec(form);
}

void TMainForm::FileConsolidationExecute() {
  // The wizard is made once and shown again later, so it keeps its state between uses.
  // OpenDialogFolder is handed over the first time only.
  if (!m_consWizard) {
    if (!m_consData) m_consData = std::make_unique<TConsData>();
    m_consWizard = new TConsWizard(*m_consData, OpenDialogFolder, this);
    // The results are fetched when the wizard asks for them, so it gets those of the latest
    // search; FindForm creates the search dialog if it was never opened.
    m_consWizard->SetSearchResults([this] { return FindForm()->Results(); });
    m_consWizard->SetReportRunner([this](const TConsData& data) { RunPortfolioReport(data, "consport.frf"); });
  }
  Prompt().Exec(*m_consWizard);
}
