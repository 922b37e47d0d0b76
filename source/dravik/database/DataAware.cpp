/*
 * Connects Qt models and widgets to a dataset through data links that forward each notification to
 * a stored function. The table model copies the records into flat arrays, together with a bookmark
 * per row, and uses those bookmarks to turn the dataset's position into a row and a chosen row
 * back into a position. The two field binders show the current record, put the dataset into edit
 * state on typing and hand their text over when the link asks for an update. Because reading and
 * editing make the dataset notify the same links again, boolean flags (m_reading, m_showing,
 * m_readingList) stop the objects from reacting to their own work.
 */
#include "DataAware.h"

#include <algorithm>
#include <exception>

#include "DBFields.h"
#include "DateText.h"
#include "PatternFormat.h"
#include "Prompter.h"

// ---------------------------------------------------------------------------
// TFunctionDataLink

void TFunctionDataLink::Detach() {
  // The functions are cleared before the source is left, so a notification caused by
  // SetDataSource(nullptr) finds nothing to call in an owner that is being destroyed.
  onActiveChanged = nullptr;
  onDataSetChanged = nullptr;
  onRecordChanged = nullptr;
  onScrolled = nullptr;
  onUpdateData = nullptr;
  SetDataSource(nullptr);
}

void TFunctionDataLink::ActiveChanged() {
  if (onActiveChanged) onActiveChanged();
}

void TFunctionDataLink::DataSetChanged() {
  if (onDataSetChanged) onDataSetChanged();
}

// A link without onScrolled, such as those of the field binders, treats a move to another record
// as a change of the dataset and so shows the new record.
void TFunctionDataLink::DataSetScrolled(int32_t) {
  if (onScrolled)
    onScrolled();
  else
    DataSetChanged();
}

void TFunctionDataLink::RecordChanged(TField* field) {
  if (onRecordChanged) onRecordChanged(field);
}

void TFunctionDataLink::UpdateData() {
  if (onUpdateData) onUpdateData();
}

namespace {

bool Editing(const TDataSet& ds) { return ds.State() == dsEdit || ds.State() == dsInsert; }

// Makes the text a non-text column shows; a null field gives a null string whatever its type.
QString DisplayText(const TField& f, const QString& pattern) {
  if (f.IsNull()) return QString();
  switch (f.DataType()) {
    case ftDateTime:
    case ftDate: return kelvo::DateText(db::FromDays(db::DateTime(f)).date());
    case ftBoolean: return f.AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    case ftMemo: return QStringLiteral("(Memo)");
    case ftBlob:
    case ftGraphic: return QStringLiteral("(BLOB)");
    case ftFloat:
    case ftCurrency: return FormatPattern(f.AsFloat(), pattern);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      // Without a pattern the integer is printed directly. Only a patterned value passes through
      // double, which holds whole numbers exactly up to 2^53.
      return pattern.isEmpty() ? QString::number(f.AsInteger()) : FormatPattern(double(f.AsInteger()), pattern);
    default: return db::Text(f);
  }
}

// A field whose stored value is a text: its display text is that text.
bool IsText(const TField& f) {
  switch (f.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftWideString:
    case ftFixedWideChar: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDatasetModel

TDatasetModel::TDatasetModel(TDataSource& source, QObject* parent) : QAbstractTableModel(parent), m_source(source) {
  m_link.onActiveChanged = [this] { Reload(); };
  // While Reload reads, its own walk and EnableControls can notify this link. The m_reading test
  // in these handlers keeps that from starting a second read or moving m_current over half-filled
  // rows.
  m_link.onDataSetChanged = [this] {
    if (!m_reading) Reload();
  };
  m_link.onScrolled = [this] {
    if (!m_reading) FindCurrent();
  };
  m_link.onRecordChanged = [this](TField*) {
    if (!m_reading) RefreshCurrentRow();
  };
  m_link.SetDataSource(&m_source);
  Reload();
}

TDatasetModel::~TDatasetModel() { m_link.Detach(); }

void TDatasetModel::SetColumns(std::vector<ColumnDef> columns) {
  m_wanted = std::move(columns);
  Reload();
}

// Derives m_columns from m_wanted for the dataset now open. Wanted fields the dataset lacks are
// dropped, so the FieldByName calls here and in ColumnFields find their field; m_wanted stays
// whole, and a later dataset that has the field shows it again.
void TDatasetModel::ResolveColumns(const TDataSet& ds) {
  m_columns.clear();
  if (!m_wanted.empty()) {
    for (const ColumnDef& c : m_wanted)
      if (ds.FindField(db::ToEngine(c.field))) m_columns.push_back(c);
  } else {
    for (int i = 0; i < ds.FieldCount(); ++i)
      if (ds.Fields(i).Visible) m_columns.push_back({db::FromEngine(ds.Fields(i).FieldName()), QString(), QString()});
  }
  m_textColumns.clear();
  for (const ColumnDef& c : m_columns) m_textColumns.push_back(IsText(ds.FieldByName(db::ToEngine(c.field))));
}

// Looked up once per read instead of once per record: the same field objects give the values of
// whichever record is current.
std::vector<const TField*> TDatasetModel::ColumnFields(const TDataSet& ds) const {
  std::vector<const TField*> fields;
  for (const ColumnDef& c : m_columns) fields.push_back(&ds.FieldByName(db::ToEngine(c.field)));
  return fields;
}

// fields: ColumnFields of the dataset, in column order.
void TDatasetModel::ReadRow(const std::vector<const TField*>& fields, Cell* row) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField& f = *fields[i];
    Cell& cell = row[i];
    if (m_textColumns[i]) {
      // The field read once: its text is the display text and the value.
      cell.text = db::Text(f);
      cell.value = TzrVariant();
    } else {
      // A blob's content is not copied into the model, so RawValueRole gives an empty QVariant for
      // it.
      cell.value = f.IsBlob() ? TzrVariant() : f.Value();
      cell.text = DisplayText(f, m_columns[i].pattern);
    }
  }
}

// Cuts the row's bytes out of the joined bookmarks. With m_bookmarkEnds {5, 12}, row 0 is bytes 0
// to 4 and row 1 is subspan(5, 7). The span points into m_bookmarks and is invalid once Reload
// refills it.
std::span<const uint8_t> TDatasetModel::Bookmark(int row) const {
  const size_t from = row == 0 ? 0 : m_bookmarkEnds[size_t(row) - 1];
  return std::span<const uint8_t>(m_bookmarks).subspan(from, m_bookmarkEnds[size_t(row)] - from);
}

// Sends no signal itself, so it must run between beginResetModel and endResetModel. Setting
// m_current to -1 makes the next FindCurrent announce the row even if its number is the same as
// before.
void TDatasetModel::Clear() {
  m_cells.clear();
  m_bookmarks.clear();
  m_bookmarkEnds.clear();
  m_columns.clear();
  m_textColumns.clear();
  m_current = -1;
}

void TDatasetModel::Reload() {
  if (m_reading) return;
  TDataSet* ds = m_link.DataSet();
  // During an edit or insert the full read is skipped: the model keeps its rows, bookmarks and
  // columns, and only the current row's cells are read again.
  if (ds && m_link.Active() && Editing(*ds)) {
    RefreshCurrentRow();
    return;
  }
  beginResetModel();
  Clear();
  // With the dataset's controls disabled (opened or refreshed between
  // DisableControls and EnableControls) the model is empty: the
  // EnableControls that ends it reports the change, and the rows are read
  // then, once. A dataset closed meanwhile (an open that failed while its
  // controls were disabled: the link has not heard of it yet) has no rows.
  if (ds && m_link.Active() && ds->Active() && !ds->ControlsDisabled()) {
    // Set before the controls are disabled and cleared only after they are enabled again, so that
    // it covers every notification the read causes.
    m_reading = true;
    ResolveColumns(*ds);
    ds->DisableControls();
    // An exception is held back here until the controls are enabled and the model reset is closed;
    // the first failure is the one passed on.
    std::exception_ptr failure;
    try {
      const std::vector<const TField*> fields = ColumnFields(*ds);
      ds->ReadRecords([&](std::span<const uint8_t> bookmark) {
        const size_t at = m_cells.size();
        m_cells.resize(at + fields.size());
        // The row's address is taken after the resize, which may move the whole array.
        ReadRow(fields, m_cells.data() + at);
        m_bookmarks.insert(m_bookmarks.end(), bookmark.begin(), bookmark.end());
        m_bookmarkEnds.push_back(m_bookmarks.size());
      });
    } catch (...) {
      failure = std::current_exception();
    }
    // Enabling the controls tells the dataset's other links of the change:
    // one that fails (a detail reopened over a lost connection) must not
    // leave this model reading, deaf to every later change.
    try {
      ds->EnableControls();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    m_reading = false;
    if (failure) {
      // beginResetModel must be matched even on failure, or attached views stay in the middle of a
      // reset. Rows read before the failure remain, with no current row.
      endResetModel();
      std::rethrow_exception(failure);
    }
  }
  endResetModel();
  // Runs after the reset has ended, so receivers of CurrentRowChanged see the finished rows.
  FindCurrent();
}

// Finds the row whose stored bookmark equals the dataset's current one and signals only when the
// number changes.
void TDatasetModel::FindCurrent() {
  int row = -1;
  TDataSet* ds = m_link.DataSet();
  if (ds && m_link.Active() && !ds->IsEmpty()) {
    const TBookmark here = ds->GetBookmark();
    // A bookmark names one record, so one row at most matches. A walk
    // through the records scrolls to the next row (or stays): those two
    // are tried before the whole list.
    auto matches = [&](int i) {
      // The bounds test lets the guesses run off either end: with m_current -1, row 0 is tried
      // first and then -1 is refused; on the last row, the row after it is refused.
      if (i < 0 || i >= rowCount()) return false;
      const std::span<const uint8_t> b = Bookmark(i);
      return std::equal(b.begin(), b.end(), here.begin(), here.end());
    };
    // An empty bookmark stands for no current record, so no row is searched for.
    if (here.empty()) row = -1;
    else if (matches(m_current + 1)) row = m_current + 1;
    else if (matches(m_current)) row = m_current;
    else
      for (int i = 0; i < rowCount(); ++i)
        if (matches(i)) row = i;
  }
  if (row != m_current) {
    m_current = row;
    emit CurrentRowChanged(row);
  }
}

void TDatasetModel::RefreshCurrentRow() {
  TDataSet* ds = m_link.DataSet();
  if (!ds || !m_link.Active() || m_current < 0 || m_columns.empty()) return;
  // Overwrites the row's cells in place: with 4 columns, row 3 starts at cell 12. The columns must
  // still be those of the last read, since they fix the width of a row.
  ReadRow(ColumnFields(*ds), m_cells.data() + size_t(m_current) * m_columns.size());
  emit dataChanged(index(m_current, 0), index(m_current, columnCount() - 1));
}

void TDatasetModel::SetCurrentRow(int row) {
  TDataSet* ds = m_link.DataSet();
  // Choosing the row that is already current does nothing, so a view that answers
  // CurrentRowChanged by calling back here does not loop.
  if (!ds || !m_link.Active() || row < 0 || row >= rowCount() || row == m_current) return;
  ds->CheckBrowseMode();
  // Taken after CheckBrowseMode, because a change notified there can run Reload and refill
  // m_bookmarks. The bytes are copied into a TBookmark for the move for the same reason.
  const std::span<const uint8_t> b = Bookmark(row);
  ds->GotoBookmark(TBookmark(b.begin(), b.end()));
  // If the scroll notification has already updated m_current, this finds the same row and emits
  // nothing.
  FindCurrent();
}

int TDatasetModel::rowCount(const QModelIndex& parent) const {
  // A valid parent asks for the children of a cell, and a table has none.
  return parent.isValid() ? 0 : int(m_bookmarkEnds.size());
}

int TDatasetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TDatasetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return QVariant();
  const Cell& cell = m_cells[size_t(index.row()) * m_columns.size() + size_t(index.column())];
  if (role == Qt::DisplayRole) return cell.text;
  if (role == RawValueRole) {
    // A text column keeps its value only in the cell's text. A null string becomes an empty
    // QVariant, while an empty but non-null one stays a text.
    if (m_textColumns[size_t(index.column())]) return cell.text.isNull() ? QVariant() : QVariant(cell.text);
    const TzrVariant& v = cell.value;
    if (const auto* i = std::get_if<int64_t>(&v)) return qlonglong(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* s = std::get_if<std::string>(&v)) return db::FromEngine(*s);
    return QVariant();
  }
  return QVariant();
}

QVariant TDatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The header falls back in steps: the column's own title, then the dataset's display name for
  // the field, then the bare field name.
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columnCount())
    return QVariant();
  const ColumnDef& c = m_columns[section];
  if (!c.title.isEmpty()) return c.title;
  if (TDataSet* ds = m_link.DataSet())
    if (const TField* f = ds->FindField(db::ToEngine(c.field))) return db::FromEngine(f->DisplayName());
  return c.field;
}

// ---------------------------------------------------------------------------
// Field-bound controls

namespace {

// Puts the dataset into edit state for a change typed into a control; false
// (with the reason shown) when the record cannot be edited now.
bool BeginEdit(TDataSet& ds) {
  if (Editing(ds)) return true;
  try {
    ds.Edit();
    return true;
  } catch (const std::exception& e) {
    Prompt().Message(MsgKind::Error, QString(), QString::fromLocal8Bit(e.what()));
    return false;
  }
}

}  // namespace

TFieldEdit::TFieldEdit(QLineEdit& edit, TDataSource& source, QString field)
    : QObject(&edit), m_edit(edit), m_field(std::move(field)) {
  m_link.onActiveChanged = [this] { Show(); };
  m_link.onDataSetChanged = [this] { Show(); };
  // A null field is taken as a change that may concern any field, so the edit is refreshed then
  // too.
  m_link.onRecordChanged = [this](TField* f) {
    if (!f || db::FromEngine(f->FieldName()).compare(m_field, Qt::CaseInsensitive) == 0) Show();
  };
  m_link.onUpdateData = [this] {
    // Only text the user has changed is written back; posting a record whose edit was left alone
    // does not touch the field.
    if (m_edit.isModified())
      if (TDataSet* ds = m_link.DataSet()) db::SetText(ds->FieldByName(db::ToEngine(m_field)), m_edit.text());
    m_edit.setModified(false);
  };
  // Qt sends textEdited for user input only, not for setText, so Show does not come back through
  // Edited.
  connect(&m_edit, &QLineEdit::textEdited, this, &TFieldEdit::Edited);
  m_link.SetDataSource(&source);
  Show();
}

// The binder is a child of the edit and may be deleted while the edit itself is being destroyed;
// detaching first means no late notification runs Show on it.
TFieldEdit::~TFieldEdit() { m_link.Detach(); }

void TFieldEdit::Show() {
  if (m_showing) return;
  TDataSet* ds = m_link.DataSet();
  const TField* f = ds && m_link.Active() ? ds->FindField(db::ToEngine(m_field)) : nullptr;
  m_edit.setText(f ? db::Text(*f) : QString());
  m_edit.setModified(false);
  // Without a field, a modifiable dataset or a record there is nothing to write to, so typing is
  // blocked.
  m_edit.setReadOnly(!f || !ds->CanModify() || ds->IsEmpty());
}

void TFieldEdit::Edited() {
  TDataSet* ds = m_link.DataSet();
  if (!ds || !m_link.Active()) return;
  // Entering edit state can notify this link, and Show would then replace the typed text with the
  // stored value. The text is saved and m_showing blocks Show meanwhile.
  const QString typed = m_edit.text();
  m_showing = true;
  const bool ok = BeginEdit(*ds);
  m_showing = false;
  if (!ok) {
    // The edit was refused: the stored value replaces what was typed.
    Show();
    return;
  }
  m_edit.setText(typed);
  // Must follow setText, which clears the modified flag; without the flag onUpdateData would not
  // write the text.
  m_edit.setModified(true);
}

TLookupCombo::TLookupCombo(QComboBox& combo, TDataSource& source, QString field, TDataSource& listSource,
                           QString listField)
    : QObject(&combo), m_combo(combo), m_field(std::move(field)), m_listField(std::move(listField)) {
  // Comes first because a combo box has a line edit only while it is editable, and the modified
  // flag is kept on that line edit.
  m_combo.setEditable(true);
  m_combo.setInsertPolicy(QComboBox::NoInsert);
  m_link.onActiveChanged = [this] { Show(); };
  m_link.onDataSetChanged = [this] { Show(); };
  m_link.onRecordChanged = [this](TField* f) {
    if (!f || db::FromEngine(f->FieldName()).compare(m_field, Qt::CaseInsensitive) == 0) Show();
  };
  m_link.onUpdateData = [this] {
    if (m_combo.lineEdit() && m_combo.lineEdit()->isModified())
      if (TDataSet* ds = m_link.DataSet()) db::SetText(ds->FieldByName(db::ToEngine(m_field)), m_combo.currentText());
    if (m_combo.lineEdit()) m_combo.lineEdit()->setModified(false);
  };
  m_listLink.onActiveChanged = [this] { ReloadList(); };
  m_listLink.onDataSetChanged = [this] {
    if (!m_readingList) ReloadList();
  };
  // Unlike textEdited, currentTextChanged also fires for changes made by code, so m_showing has to
  // tell those from the user's.
  connect(&m_combo, &QComboBox::currentTextChanged, this, [this] {
    if (!m_showing) Edited();
  });
  m_listLink.SetDataSource(&listSource);
  m_link.SetDataSource(&source);
  ReloadList();
}

TLookupCombo::~TLookupCombo() {
  m_link.Detach();
  m_listLink.Detach();
}

void TLookupCombo::ReloadList() {
  QStringList values;
  TDataSet* ds = m_listLink.DataSet();
  // When the list dataset is closed or is itself being edited, no walk is made and the combo ends
  // up with an empty list.
  if (ds && m_listLink.Active() && !Editing(*ds)) {
    // The walk moves the dataset's cursor, which others may share, so the position is remembered
    // and restored before the controls are enabled again.
    const TBookmark here = ds->GetBookmark();
    ds->DisableControls();
    for (ds->First(); !ds->Eof(); ds->Next()) values << db::Text(*ds, db::ToEngine(m_listField).c_str());
    if (!here.empty()) ds->GotoBookmark(here);
    // Re-enabling notifies this link again: the list is read already.
    m_readingList = true;
    ds->EnableControls();
    m_readingList = false;
  }
  m_showing = true;
  // Clearing and refilling the items changes the combo's text, so the text is put back afterwards.
  // With m_showing set, none of this counts as typing.
  const QString text = m_combo.currentText();
  m_combo.clear();
  m_combo.addItems(values);
  m_combo.setEditText(text);
  m_showing = false;
}

void TLookupCombo::Show() {
  if (m_showing) return;
  TDataSet* ds = m_link.DataSet();
  const TField* f = ds && m_link.Active() ? ds->FindField(db::ToEngine(m_field)) : nullptr;
  m_showing = true;
  m_combo.setEditText(f ? db::Text(*f) : QString());
  if (m_combo.lineEdit()) m_combo.lineEdit()->setModified(false);
  m_combo.setEnabled(f && ds->CanModify() && !ds->IsEmpty());
  m_showing = false;
}

void TLookupCombo::Edited() {
  TDataSet* ds = m_link.DataSet();
  if (!ds || !m_link.Active()) return;
  const QString typed = m_combo.currentText();
  m_showing = true;
  const bool ok = BeginEdit(*ds);
  if (ok) {
    m_combo.setEditText(typed);
    if (m_combo.lineEdit()) m_combo.lineEdit()->setModified(true);
  }
  m_showing = false;
  // Called only once m_showing is false again, as Show returns at once while it is set.
  if (!ok) Show();
}
