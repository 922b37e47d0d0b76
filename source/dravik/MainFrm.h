// TMainForm: the main window, an MDI frame whose children are the document
// windows, with a menu bar and the toolbar "Standard" driven by one set of
// named actions. It holds the two modes (file and database), the recent-file
// list, opening and creating valuations, and routes File, Edit, Options and
// Goal Seek actions to the active document window.

#ifndef DRAVIK_MAINFRM_H
#define DRAVIK_MAINFRM_H

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <memory>

#include "RecentFiles.h"
#include "StartupDat.h"

class QAction;
class QMdiArea;
class QMenu;
class QToolBar;
class TKelvo;
class TKelvoValidate;
class TConsData;
class TConsWizard;
class TFindForm;
class TProjectForm;
class TReportSources;

class TMainForm final : public QMainWindow, public IStartupWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TMainForm)

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  QMdiArea* MdiArea() const { return m_mdi; }
  // The document windows in creation order.
  QList<TProjectForm*> ProjectForms() const;
  TProjectForm* GetActiveProjectForm() const;
  // The document window whose FileName equals `name` exactly, or null.
  TProjectForm* FindProjectForm(const QString& name) const;

  void SetMode(bool database) override;
  bool DatabaseMode() const { return m_database; }
  void ApplyUserRights() override;
  void EnableDocumentMenus(bool hasDocument);
  void UpdateActions();

  void NewValuation();
  void OpenFile(const QString& name) override;
  // Database mode: a PISCES or CSV file into the database, by extension.
  void ImportFile(const QString& name);
  void OpenRecentFile(const QString& name);
  void RefreshProjectTrees();
  void UpdateReletDates(int months);
  int DocumentAreaHeight() const;
  void ShowWelcome() override;
  void ShowDatabaseWelcome() override;
  QWidget* StartupWidget() override { return this; }
  void SetDialogFolders(const QString& folder) override {
    OpenDialogFolder = folder;
    SaveDialogFolder = folder;
  }
  // Database mode: "Database not connected." without a database; the
  // tables opened when they are closed. True when they are open.
  bool DatabaseReady();

  TRecentFileList& RecentFiles() { return m_recent; }
  void LoadRecentFiles(const QString& iniFile);
  void SaveRecentFiles(const QString& iniFile);
  void RebuildRecentMenu();

  // The shared open and save dialogs (folder and filter kept here).
  QString ExecuteOpenDialog(const QString& title);
  QString ExecuteSaveDialog(const QString& title, const QString& proposed);
  QString OpenDialogFolder;
  QString SaveDialogFolder;

  // Called by a document window while it is destroyed.
  void DocumentDestroyed(TProjectForm* form);

  // --- output (MainFrmOutput.cpp) ---
  // The checker run before every output.
  TKelvoValidate& Validator() { return *m_validator; }
  // Calculates the valuation and refills the report data; on an error shows
  // the calculation-problem message and answers false (the document is kept).
  bool Calculate(TKelvo& kelvo);
  void ShowCalculationError(const QString& message);
  // Validates (dialog mode), calculates and runs the template of "reports/".
  void ValidateAndRunReport(TKelvo& kelvo, const QString& templateFile);
  // Runs a template of "reports/" over the report data (and `extra` sources,
  // when given) and shows it in the preview; neither validates nor calculates.
  void RunReport(const QString& templateFile, const TReportSources* extra = nullptr);
  // Runs a portfolio template ("consport.frf", "consgroup.frf") over the
  // consolidation's rows.
  void RunPortfolioReport(const TConsData& data, const QString& templateFile);

  QAction* Action(const QString& name) const { return m_actions.value(name); }
  QMenu* Menu(const QString& name) const { return m_menus.value(name); }
  QToolBar* StandardBar() const { return m_toolbar; }
  // The search window, made on first use and kept with its results.
  TFindForm* FindForm();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QAction* AddAction(const char* name, const QString& caption, const QKeySequence& key, void (TMainForm::*slot)());
  void BuildActions();
  void BuildMenus();
  void BuildOutputActions();
  void ToolsCheckExecute();
  void ReportViewExecute();
  void ReportDesignExecute();
  void FileSendEmailExecute();

  void FileNewExecute() { NewValuation(); }
  void FileOpenExecute();
  void FileSaveExecute();
  void FileSaveAsExecute();
  void FileCloseExecute();
  void FileMergeExecute();
  void FileExitExecute() { close(); }
  void EditAddTenantExecute();
  void EditAddCaptypeExecute();
  void EditAddCostExecute();
  void EditAddLeaseExecute();
  void EditDeleteExecute();
  void EditCopyExecute();
  void OptionsPage(int page);
  void OptionsSystemOptionsExecute();
  void OptionsDatabaseAdminExecute();
  void OptionsUserSettingsExecute();
  void GoalSeekTraditionalExecute();
  void GoalSeekDCFExecute();
  void SensitivityAnalysisExecute();
  void WorkbookCashflowExecute();
  void TenantScheduleExecute();
  void FileSearchExecute();
  void FileConsolidationExecute();
  void DBFileAnalysisExecute();
  void ExcelTenantScheduleExecute() { RunExcelSchedule(true); }
  void ExcelTenantSchedule2Execute() { RunExcelSchedule(false); }
  void RunExcelSchedule(bool older);
  void DBFileSaveExternalFileExecute();
  void NewDatabaseProperty();
  void DBFileSaveExecute();
  void DBFileSaveAsExecute();
  void DBFileOpenExternalFileExecute();
  // --- database Open (MainFrmDBOpen.cpp) ---
  void DBFileOpenExecute();
  void OpenProperty();
  bool SearchProperty();
  void OpenDatabaseValuation(int valuationID);
  void DBFileImportExecute();
  void DBFileExportExecute();
  void DBFileCashflowExecute();
  void HelpContentsExecute();
  void HelpWebSiteExecute();
  void HelpAboutExecute();
  void WindowCascadeExecute();
  void WindowTileExecute();

  QMdiArea* m_mdi;
  QToolBar* m_toolbar;
  QMenu* m_fileMenu = nullptr;
  QAction* m_recentSeparator = nullptr;  // recent files go after this
  QList<QAction*> m_recentActions;
  QMap<QString, QAction*> m_actions;
  QMap<QString, QMenu*> m_menus;
  TRecentFileList m_recent;
  bool m_database = false;
  bool m_destroying = false;
  std::unique_ptr<TKelvoValidate> m_validator;
  TFindForm* m_findForm = nullptr;  // child of the main window
  std::unique_ptr<TConsData> m_consData;  // the portfolio rows of the last run
  TConsWizard* m_consWizard = nullptr;    // child of the main window
};

extern TMainForm* MainForm;

#endif  // DRAVIK_MAINFRM_H
