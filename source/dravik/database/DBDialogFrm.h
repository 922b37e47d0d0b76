// TDBDialogForm ("Open Property"): the property browser of database mode.
// The user narrows the property list with a filter, sorts it by the grid's
// column headers (a click sorts by that column alone, again the other way;
// Shift+click adds the column to the sort or turns its direction), finds a
// property, edits its name, number, address and classification in the edit
// panel, and picks one of its revisions to open, make active, revalue or
// delete.
//
// The window is made once and shown modally by Execute whenever it is
// needed, so its filter, sort and position last between uses. The main
// window sets the filter (ShowAll, FilterByName, FilterByNumber) and opens
// SelectedValuationID after OK; Execute reads the lists each time. The saves
// call ShowStored: the browser moves to what was stored, at once when it
// shows, else when it next shows.
//
// Data: qryProperty (the property list, PropertyListQuery), qryValuation
// (the current property's revisions, newest first, a detail of dsProperty)
// and MemTable, the edit panel's copy of the current property row.
//
// Every action that reaches the database (the lists' moves, filter and
// sort, Find, Refresh, Apply, Make Active, Revalue, Delete, Open) runs as
// the program's other database actions: a lost connection is made again
// first, and the lists, which that closes, are read again where they
// stood; its end is told in the program's words (Act).
//
// Editing: off (the sixteen edits disabled, btnEdit "Edit") -> on (enabled,
// "Cancel") by btnEdit; back to off by btnEdit, a successful Apply or moving
// to another property. Apply is enabled while MemTable is being edited.
//
// UI thread only.

#ifndef DRAVIK_DATABASE_DBDIALOGFRM_H
#define DRAVIK_DATABASE_DBDIALOGFRM_H

#include <QDialog>
#include <QMap>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "DBMemTable.h"
#include "DataAware.h"
#include "PropertyListQuery.h"
#include "ZandrelClient.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolBar;
class TMainData;

class TDBDialogForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBDialogForm)

 public:
  // `data` must outlive the form.
  explicit TDBDialogForm(TMainData& data, QWidget* parent = nullptr);
  ~TDBDialogForm() override;

  // Refreshes everything; with properties to show, shows the window modally
  // and answers whether it closed with OK; else "No properties found.".
  bool Execute();
  void ShowAll();
  void FilterByName(const QString& text);
  void FilterByNumber(const QString& text);
  // ID of the current revision; 0 when there is none.
  int SelectedValuationID() const;
  // Reopens both lists and moves to the property and the revision.
  void RefreshAndLocate(int propertyID, int valuationID);
  // After a write whose commit was answered (a save, a new property): when
  // the browser shows, RefreshAndLocate, where a connection lost meanwhile
  // is not a failure of the write, which is stored; it is marked, and the
  // lists are read again by the next database action, which connects again
  // first. Hidden, the browser reads nothing now: its next show reads the
  // lists and moves to the property and revision.
  void ShowStored(int propertyID, int valuationID);

  void RefreshAll();
  void RefreshQueries();
  // The property grid's sorted columns, in sort order. SetSort changes it
  // as the header clicks do (a field the grid lacks raises) and rebuilds the
  // property list.
  const std::vector<kquery::PropertyListQuery::SortColumn>& Sort() const { return m_sort; }
  void SetSort(std::vector<kquery::PropertyListQuery::SortColumn> sort);
  // Locates the first listed property whose column starts with the text
  // (any case); a text starting with "$" finds the first property of the
  // table whose column contains the rest and locates it in the list.
  bool FindProperty(const QString& column, const QString& text);
  // Whether the revision grid draws the cell white on green (the property's
  // active revision number).
  bool IsActiveRevisionCell(const QModelIndex& index) const;

  // --- Components ---
  QComboBox* Filter;
  QComboBox* FilterValue;
  QTableView* tvProperties;
  QTableView* tvValuations;
  QTabWidget* Pages;
  QLabel* ValuationLabel;
  QToolBar* ToolBar;
  QPushButton* btnEdit;
  QPushButton* btnApply;
  QPushButton* btnMakeActive;
  QPushButton* btnOpen;
  QPushButton* btnClose;
  QPushButton* btnDelete;
  QPushButton* btnRevalue;
  QAction* Apply;
  QAction* Delete;
  QAction* Open;
  QAction* Revalue;
  QAction* MakeActive;
  QAction* RefreshGrids;
  QAction* First;
  QAction* Last;
  QAction* Find;
  // The edit panel's controls by field name (the seven edits, then the nine
  // classification combos).
  QMap<QString, QLineEdit*> Edits;
  QMap<QString, QComboBox*> Lookups;

  TzrQuery qryProperty;
  TzrQuery qryValuation;
  TzrQuery qryFilter;
  TDataSource dsProperty;
  TDataSource dsValuation;
  TMemRecord MemTable;

 private:
  void BuildLayout();
  QWidget* BuildPage(const std::vector<std::pair<QString, QString>>& rows);
  void ConnectControls();

  // Reopens the properties and moves to the property `id` (0: the first).
  void RebuildPropertyQuery(int64_t id);
  // Reopens the revisions and moves to the revision `id` (0: none).
  void RebuildValuationQuery(int64_t id);
  void FilterChanged();
  void UpdateButtons();
  void SetEditing(bool on);
  bool EditingOn() const;
  void PropertyScrolled();
  void ShowMemTable();
  void EditTyped(const QString& field, const QString& text);
  void LoadLookupLists();
  void UpdateValuationLabel();
  void HeaderClicked(int section);
  void ShowSortIndicator();

  void ApplyExecute();
  void AcceptSelection();
  void MakeActiveExecute();
  void RevalueExecute();
  void DeleteExecute();
  void FindExecute();

  int PropertyID() const;
  // Runs an action of the browser that reaches the database as every
  // window runs one (TMainData::RunAction): a lost connection made again
  // first, then the lists read again (a connection made again closes every
  // dataset) at the property and revision they showed, then the action,
  // whose end is told. The buttons follow. False when it did not run to
  // its end (told); without a connection the lists stay closed and empty,
  // so that nothing shown cannot be chosen.
  bool Act(const std::function<void()>& action);
  // The grid's current row set to the dataset's (none: no selection).
  void ShowCurrentRow(QTableView* view, TDatasetModel* model);
  // After a write of the browser's own, its end told: the lists read again
  // and moved to the property and the revision (0: the first), over a
  // connection made again when it went during or right after the write.
  // False when it cannot be made now (the user told by the connection):
  // there are no lists to show.
  bool ReadAgain(int propertyID, int valuationID);

  TMainData& m_data;
  kquery::PropertyListQuery m_list;
  std::vector<kquery::PropertyListQuery::SortColumn> m_sort;
  TDatasetModel* m_propertyModel = nullptr;
  TDatasetModel* m_valuationModel = nullptr;
  TFunctionDataLink m_propertyLink;
  TFunctionDataLink m_valuationLink;
  bool m_showing = false;    // the panel is being filled from MemTable
  bool m_selecting = false;  // the grids follow their datasets
  // The property and revision a save stored while the browser was hidden,
  // to move to when the lists are next read.
  std::optional<std::pair<int, int>> m_pending;
};

#endif  // DRAVIK_DATABASE_DBDIALOGFRM_H
