/*
 * Holds the cells of an entry grid, checks what is typed into them, and steers the cursor and
 * focus of the table that shows them. An editor's text reaches the model through setData, which
 * either stores it and sends CellEdited or refuses it and leaves the cell as it was. Warnings and
 * other follow-up steps wait in the entry model's list and run from the event loop, after the view
 * has finished with the editor. A caller that cannot wait runs them at once through RunAfterEdits
 * and learns whether an entry was refused.
 */
#include "GridModel.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <utility>

#include "NumberFormat.h"
#include "Prompter.h"
#include "TextBoxes.h"

// One queued call serves however many steps are added before it arrives. If RunAfterEdit is called
// directly in the meantime, the queued call still comes and runs only what was added since,
// perhaps nothing.
void TEntryModel::AfterEdit(std::function<void()> step) {
  m_steps.push_back(std::move(step));
  if (m_posted) return;
  m_posted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the steps run, so that a step which itself calls AfterEdit posts a new
        // call. Cleared afterwards, the added step would sit in the list with no call on its way.
        m_posted = false;
        RunAfterEdit();
      },
      Qt::QueuedConnection);
}

// The refusal is noted at once while its warning waits, so a direct RunAfterEdit can both show the
// warning and answer false. The index is kept persistent and tested after the message, because the
// model may change before then.
void TEntryModel::Refuse(const QModelIndex& index, const QString& warning) {
  m_refused = true;
  AfterEdit([this, at = QPersistentModelIndex(index), warning] {
    Prompt().Message(MsgKind::Warning, QString(), warning);
    if (at.isValid()) emit EntryRefused(at);
  });
}

// Only line ends at the very end go: "12\r\n" becomes "12", while "a\nb" keeps its break for
// LineBreakRefusal to find.
QString TEntryModel::TypedText(const QVariant& value) {
  QString text = value.toString();
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
  return text;
}

namespace {

// Why a cell refuses `typed` for a line break in it; empty when it holds none.
QString LineBreakRefusal(const QString& caption, const QString& typed) {
  if (!typed.contains(QLatin1Char('\n')) && !typed.contains(QLatin1Char('\r'))) return QString();
  return caption + QStringLiteral(
                       " holds a line break, which a cell does not keep: type or paste "
                       "the text on one line.");
}

}  // namespace

// True means refused, with the warning already queued. The line break is looked for only when
// UnstorableText finds nothing, so one entry gives one warning.
bool TEntryModel::RefuseUnstorable(const QModelIndex& index, const QString& caption,
                                   const QString& typed, int maxLength) {
  QString said = UnstorableText(caption, typed, maxLength > 0 ? maxLength : -1);
  if (said.isEmpty()) said = LineBreakRefusal(caption, typed);
  if (said.isEmpty()) return false;
  Refuse(index, said);
  return true;
}

bool TEntryModel::RefuseLineBreak(const QModelIndex& index, const QString& caption, const QString& typed) {
  const QString said = LineBreakRefusal(caption, typed);
  if (said.isEmpty()) return false;
  Refuse(index, said);
  return true;
}

// The answer covers refusals made before this call; one raised by a step counts for the next run.
// The list is swapped out first because a step may add to it, which would upset a loop over
// m_steps itself.
bool TEntryModel::RunAfterEdit() {
  const bool refused = m_refused;
  m_refused = false;
  std::vector<std::function<void()>> steps;
  steps.swap(m_steps);
  for (const std::function<void()>& step : steps) step();
  return !refused;
}

bool RunAfterEdits(QObject* root) {
  bool ok = true;
  // RunAfterEdit stands before "&& ok" so that it runs for each model even after an earlier one
  // answered false.
  for (TEntryModel* m : root->findChildren<TEntryModel*>()) ok = m->RunAfterEdit() && ok;
  return ok;
}

// The current cell is set before the focus, and the focus reason is not a Tab one, so
// TGridView::focusInEvent leaves the refused cell current instead of jumping to the first or last.
void FollowRefusals(QAbstractItemView* view, TEntryModel* model) {
  QObject::connect(model, &TEntryModel::EntryRefused, view, [view](const QModelIndex& index) {
    // A view that takes no focus (a totals row over the same model) was not
    // typed into.
    if (index.model() != view->model() || view->focusPolicy() == Qt::NoFocus) return;
    view->setCurrentIndex(index);
    view->setFocus(Qt::OtherFocusReason);
  });
}

// The footer is one more row after the entry rows, at index m_rows: 10 rows of 3 columns with a
// footer make 33 cells.
TGridModel::TGridModel(std::vector<ColumnSpec> columns, int rows, bool footer, QObject* parent)
    : TEntryModel(parent), m_columns(std::move(columns)), m_rows(rows), m_footer(footer) {
  m_cells.resize((m_rows + (m_footer ? 1 : 0)) * m_columns.size());
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows + (m_footer ? 1 : 0);
}
int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const ColumnSpec& spec = m_columns[index.column()];
  const Cell& cell = At(index.row(), index.column());
  switch (role) {
    case Qt::DisplayRole:
      if (!spec.number) return cell.text;
      return cell.number ? kelvo::FormatNumber(*cell.number, spec.format) : QString();
    case Qt::EditRole:
      if (!spec.number) return cell.text;
      // Given as text, so the default delegate opens a line edit and not a spin box. The display
      // picture does not apply here: 125000.25 shown as "125,000" is edited as "125000.25".
      return cell.number ? QString::number(*cell.number, 'g', 15) : QString();
    case RawValueRole:
      if (!spec.number) return cell.text;
      return cell.number ? QVariant(*cell.number) : QVariant();
    case TextLengthRole:
      return !spec.number && spec.maxLength > 0 ? QVariant(spec.maxLength) : QVariant();
    case Qt::TextAlignmentRole:
      return spec.number ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::ForegroundRole:
      if (!IsFooter(index.row()) && foreground) {
        const QColor c = foreground(index.row(), index.column());
        if (c.isValid()) return c;
      }
      return {};
    case Qt::ToolTipRole:
      if (!IsFooter(index.row()) && tooltip) return tooltip(index.row(), index.column());
      return {};
    case Qt::FontRole:
      if (IsFooter(index.row())) {
        QFont f;
        f.setBold(true);
        return f;
      }
      return {};
    default:
      return {};
  }
}

// A refusal returns false before anything is stored. For a number the order is line break,
// readable figure, range, then numberCheck, so that numberCheck sees only figures within the
// column's range.
bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || IsFooter(index.row())) return false;
  const ColumnSpec& spec = m_columns[index.column()];
  if (spec.number) {
    const QString typed = TypedText(value).trimmed();
    if (typed.isEmpty()) {
      // An emptied cell holds no figure rather than 0, and neither the range nor numberCheck is
      // asked.
      SetNumber(index.row(), index.column(), std::nullopt);
    } else {
      if (RefuseLineBreak(index, spec.header, typed)) return false;
      const std::optional<double> v = kelvo::ParseNumber(typed);
      if (!v) {
        Refuse(index, "'" + typed + "' is not a valid number.");
        return false;
      }
      if (const QString outside = OutsideRange(spec.range, *v, typed); !outside.isEmpty()) {
        Refuse(index, spec.header + ": " + outside);
        return false;
      }
      // As for text: a cell confirmed with the figure it held is no entry.
      if (spec.numberCheck && v != At(index.row(), index.column()).number) {
        const QString warning = spec.numberCheck(index.row(), *v);
        if (!warning.isEmpty()) {
          Refuse(index, warning);
          return false;
        }
      }
      SetNumber(index.row(), index.column(), v);
    }
  } else {
    const QString typed = TypedText(value);
    if (RefuseUnstorable(index, spec.header, typed, spec.maxLength)) return false;
    // A cell confirmed as it was is no entry: a text loaded from the
    // valuation stays, also one the column would not take as typed.
    if (spec.check && typed != At(index.row(), index.column()).text) {
      const QString warning = spec.check(index.row(), typed);
      if (!warning.isEmpty()) {
        Refuse(index, warning);
        return false;
      }
    }
    SetText(index.row(), index.column(), typed);
  }
  // Sent only for entries made through setData. SetText and SetNumber send just dataChanged, so a
  // handler that fills other cells through them does not set itself off again.
  emit CellEdited(index.row(), index.column());
  return true;
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return m_columns[section].header;
  return IsFooter(section) ? QStringLiteral("Total") : QString::number(section + 1);
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!m_readOnly && !IsFooter(index.row()) && m_columns[index.column()].editable)
    f |= Qt::ItemIsEditable;
  return f;
}

QString TGridModel::Text(int row, int col) const { return At(row, col).text; }
// An empty cell reads 0 here; IsEmpty tells it from a typed 0.
double TGridModel::Number(int row, int col) const { return At(row, col).number.value_or(0.0); }
bool TGridModel::IsEmpty(int row, int col) const {
  const Cell& c = At(row, col);
  return m_columns[col].number ? !c.number : c.text.isEmpty();
}

void TGridModel::SetText(int row, int col, const QString& text) {
  At(row, col).text = text;
  emit dataChanged(index(row, col), index(row, col));
}

void TGridModel::SetNumber(int row, int col, std::optional<double> value) {
  At(row, col).number = value;
  emit dataChanged(index(row, col), index(row, col));
}

void TGridModel::SetFooterNumber(int col, std::optional<double> value) {
  if (m_footer) SetNumber(m_rows, col, value);
}

void TGridModel::ClearRows(int from) {
  for (int r = from; r < m_rows; ++r)
    for (size_t c = 0; c < m_columns.size(); ++c) At(r, int(c)) = Cell();
  if (from < m_rows) emit dataChanged(index(from, 0), index(m_rows - 1, int(m_columns.size()) - 1));
}

// The row count is fixed, so the last entry row's content drops out: inserting at 1 in A, B, C, D
// gives A, blank, B, C. Copying runs from the bottom up so that each row is read before it is
// overwritten. The footer stays.
void TGridModel::InsertRow(int row) {
  if (row < 0 || row >= m_rows) return;
  for (int r = m_rows - 1; r > row; --r)
    for (size_t c = 0; c < m_columns.size(); ++c) At(r, int(c)) = At(r - 1, int(c));
  for (size_t c = 0; c < m_columns.size(); ++c) At(row, int(c)) = Cell();
  emit dataChanged(index(row, 0), index(m_rows - 1, int(m_columns.size()) - 1));
}

// The rows below move up, copied from the top down, and the last entry row becomes blank: deleting
// 1 from A, B, C, D gives A, C, D, blank.
void TGridModel::DeleteRow(int row) {
  if (row < 0 || row >= m_rows) return;
  for (int r = row; r < m_rows - 1; ++r)
    for (size_t c = 0; c < m_columns.size(); ++c) At(r, int(c)) = At(r + 1, int(c));
  for (size_t c = 0; c < m_columns.size(); ++c) At(m_rows - 1, int(c)) = Cell();
  emit dataChanged(index(row, 0), index(m_rows - 1, int(m_columns.size()) - 1));
}

// The last entry row is turned away because it has no row below to take the copy. Copying 1 in A,
// B, C, D gives A, B, B, C.
void TGridModel::CopyRow(int row) {
  if (row < 0 || row >= m_rows - 1) return;
  InsertRow(row + 1);
  for (size_t c = 0; c < m_columns.size(); ++c) At(row + 1, int(c)) = At(row, int(c));
  emit dataChanged(index(row + 1, 0), index(row + 1, int(m_columns.size()) - 1));
}

TGridModel::ColumnSpec TextColumn(const QString& header, const char* table, const char* field) {
  TGridModel::ColumnSpec spec;
  spec.header = header;
  spec.maxLength = TextFieldChars(table, field);
  return spec;
}

namespace {

// Limits `box`, the editor of `index`, to the characters its field holds.
void LimitCellText(QLineEdit* box, const QModelIndex& index) {
  const QVariant chars = index.data(TEntryModel::TextLengthRole);
  // A column without a limit answers an invalid variant, and the box then keeps its own. Values
  // that reach setData without an editor are measured there.
  if (box && chars.isValid()) box->setMaxLength(chars.toInt());
}

}  // namespace

QWidget* TCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  LimitCellText(qobject_cast<QLineEdit*>(editor), index);
  return editor;
}

QWidget* TComboDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                      const QModelIndex& index) const {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->addItems(items);
  // The combo box has a line edit only once it is editable, so this must follow setEditable.
  LimitCellText(box->lineEdit(), index);
  return box;
}

void TComboDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Sets the text rather than picking an item, so a value that is not in the list still shows.
  static_cast<QComboBox*>(editor)->setEditText(index.data(Qt::EditRole).toString());
}

void TComboDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const {
  model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

// ---------------------------------------------------------------------------
// TGridView

TGridView::TGridView(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TCellDelegate(this));
}

void TGridView::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  if (auto* entries = qobject_cast<TEntryModel*>(model)) FollowRefusals(this, entries);
}

// moveCursor only works out the target, and wraps round at the ends. In a 3 by 2 table, next from
// (2,1) gives (0,0), which is not after it, so that is the edge; from (0,1) it gives (1,0), which
// is not. Equality counts too, for a table of one cell.
bool TGridView::AtEdge(bool next) {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return false;
  const QModelIndex target = moveCursor(next ? MoveNext : MovePrevious, Qt::NoModifier);
  if (!target.isValid()) return true;
  const auto at = [](const QModelIndex& i) { return std::make_pair(i.row(), i.column()); };
  return next ? at(target) <= at(current) : at(target) >= at(current);
}

bool TGridView::focusNextPrevChild(bool next) {
  // The table's own handling would wrap to the other end and hold the focus; QWidget's passes it
  // to the neighbouring widget.
  if (tabKeyNavigation() && AtEdge(next)) return QWidget::focusNextPrevChild(next);
  return QTableView::focusNextPrevChild(next);
}

// Tab in an open editor arrives here as a hint. At the edge the editor is closed without a hint,
// which would wrap and open another cell, and then the focus leaves the table. If the entry was
// refused, the queued step brings the focus back afterwards.
void TGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  const bool tab = hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem;
  const bool next = hint == QAbstractItemDelegate::EditNextItem;
  if (!tab || !AtEdge(next)) {
    QTableView::closeEditor(editor, hint);
    return;
  }
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  QWidget::focusNextPrevChild(next);
}

// Tab enters at the first cell and Shift+Tab at the last; a click or a focus set by code keeps the
// current cell.
void TGridView::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  if (!model() || model()->rowCount() == 0 || model()->columnCount() == 0) return;
  QModelIndex start;
  if (event->reason() == Qt::TabFocusReason) {
    start = moveCursor(MoveHome, Qt::ControlModifier);
  } else if (event->reason() == Qt::BacktabFocusReason) {
    start = moveCursor(MoveEnd, Qt::ControlModifier);
  }
  if (start.isValid()) setCurrentIndex(start);
}
