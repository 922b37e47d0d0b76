// "PISCES Export": database properties written into one PISCES 1.6.1 file
// (".pie", ".xml", or a ".cpi" archive with an optional password). The list
// is narrowed by a filter column and value and sorted by the grid's header;
// the selected property or all listed ones are exported, each from its
// active revision (else its highest), with the property row's current
// master data, calculated. The file is written only when the whole export
// completed: a cancel or a failure leaves an existing file as it was.
// Each action that reaches the database (the filter, the sort, Export)
// runs as the program's other database actions: a lost connection is made
// again first (the list read again), and a connection lost during it is
// told in the program's words (Act).
//
// Needs administrator rights. UI thread only.

#ifndef DRAVIK_DATABASE_DBEXPORTPISCESFRM_H
#define DRAVIK_DATABASE_DBEXPORTPISCESFRM_H

#include <QDialog>
#include <functional>

#include "PropertyListQuery.h"
#include "ZandrelClient.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTableView;
class TKelvo;
class TMainData;
namespace pisces {
class PiscesWriter;
class PiscesLog;
}

class TDBExportPISCESForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBExportPISCESForm)

 public:
  explicit TDBExportPISCESForm(TMainData& data, QWidget* owner = nullptr);
  ~TDBExportPISCESForm() override;

  // Lists every property and shows the dialog modally; "No properties
  // found." when there is none. Always false (the dialog ends with Close).
  bool Execute();

  // The listed rows; the ID of a row.
  int RowCount() const;
  int RowID(int row) const;

  QLineEdit* FileName;
  QPushButton* btnBrowse;
  QComboBox* Filter;
  QComboBox* FilterValue;
  QTableView* tvProperties;
  QLineEdit* Password;
  QLabel* lblPassword;
  QRadioButton* btnAll;
  QRadioButton* btnSelected;
  QPushButton* btnExport;
  QPushButton* btnClose;
  QProgressBar* cxProgressBar;

  // Test hook: after each property written.
  std::function<void()> TEST_AfterProperty;

 private:
  void Reset();
  void Refresh();
  void OpenQuery();
  void FilterChanged();
  void UpdatePassword();
  bool CheckInput();
  QString ExportText() const;
  void btnExportClick();
  void Browse();
  void SortChanged(int section, Qt::SortOrder order);
  void RunExport();
  // Runs an action of the dialog under the program's guard of database
  // actions (TMainData::RunAction); the list read again first when a
  // connection made again closed it. Not while an export runs.
  void Act(const std::function<void()>& action);
  // Writes the property of the query's row with that ID; false when the
  // export must end (a calculation failed, with its message). A stored
  // file cut short is passed over with a warning in `log`.
  bool ExportProperty(int id, TKelvo& kelvo, pisces::PiscesWriter& writer, pisces::PiscesLog& log);

  TMainData& m_data;
  kquery::PropertyListQuery m_query;
  TzrQuery qryProperty;
  QStandardItemModel* m_model;
  bool m_busy = false;
  QString m_pickedName;  // the name the file picker last gave (its own question asked)
};

#endif  // DRAVIK_DATABASE_DBEXPORTPISCESFRM_H
