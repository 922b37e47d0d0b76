// TGridModel: the fixed-size grids of the record editors (rental profile,
// capitalisation types, areas, head-rent steps, preview tables), and the row
// operations they share.
//
// Cells hold text (text columns) or an optional number (number columns; an
// empty cell reads 0, and a typed figure outside the column's range is
// refused). Number cells show with their column's picture
// (NumberFormat.h) and edit as plain digits. A text column holds exactly what
// its field of the valuation holds: loaded texts show whole, and the cell's
// editor stops typing and pasting at the field's length. Typed text that is
// not a number, that the valuation's code page cannot hold, or that a text
// column's check refuses, is refused with a warning (see TEntryModel). An
// optional footer row (not editable, never stored) follows the data rows.

#ifndef DRAVIK_EDITORS_GRIDMODEL_H
#define DRAVIK_EDITORS_GRIDMODEL_H

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <optional>
#include <vector>

#include "FieldEdits.h"

// The models of the editable grids. setData runs while a cell's editor hands
// its text over, and a modal window opened there (a warning, a dialog) takes
// the focus from that editor, which Qt then closes and destroys under the
// hand-over. So setData never warns or asks: it takes the entry or refuses
// it (the cell keeps its former value), and leaves what is to be shown or
// asked as a step that runs once the edit is over: posted to run after the
// event that ended the edit, or at once through RunAfterEdit where the edit
// is known to be over (a form reading its grids on OK or on closing).
class TEntryModel : public QAbstractTableModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TEntryModel)

 public:
  // int: the characters a text cell's field holds, which its editor takes at
  // most (TCellDelegate); invalid for a cell of any length.
  static constexpr int TextLengthRole = Qt::UserRole + 2;

  using QAbstractTableModel::QAbstractTableModel;

  // Runs `step` once the edit under way is over.
  void AfterEdit(std::function<void()> step);
  // Refuses the entry typed into `index`: once the edit is over `warning`
  // shows, and then EntryRefused asks the views to make the cell current.
  void Refuse(const QModelIndex& index, const QString& warning);
  // For setData: refuses `typed`, the text confirmed in the text cell
  // `index` captioned `caption`, when the valuation cannot store it whole:
  // characters outside its code page ("<caption> holds characters the
  // valuation cannot store: 中 (U+4E2D).") or more than `maxLength`
  // characters (0: any length); or when it holds a line break, which a cell
  // shows on its one line as no break ("<caption> holds a line break, ...").
  // True when refused.
  bool RefuseUnstorable(const QModelIndex& index, const QString& caption, const QString& typed,
                        int maxLength);
  // The same for a cell of figures or dates: refuses `typed` when it holds
  // a line break, with the text cells' words for it. True when refused.
  bool RefuseLineBreak(const QModelIndex& index, const QString& caption, const QString& typed);
  // Runs the waiting steps now; false when an entry was refused (its
  // warning has shown).
  bool RunAfterEdit();
  // The text a cell's editor hands over as the cell is to hold it: a line
  // break at its end (as a paste of a spreadsheet's cell brings) removed.
  static QString TypedText(const QVariant& value);

 signals:
  void EntryRefused(const QModelIndex& index);

 private:
  std::vector<std::function<void()>> m_steps;
  bool m_refused = false;  // a waiting step warns about a refused entry
  bool m_posted = false;   // a run of the waiting steps is posted
};

// Runs the waiting steps of every grid model below `root`; false when one
// refused an entry.
bool RunAfterEdits(QObject* root);

// `view` makes a refused entry's cell current again, with the focus, once its
// warning has shown (unless it takes no focus).
void FollowRefusals(QAbstractItemView* view, TEntryModel* model);

class TGridModel final : public TEntryModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TGridModel)

 public:
  static constexpr int RawValueRole =
      Qt::UserRole + 1;  // QString or double; invalid for an empty number

  struct ColumnSpec {
    QString header;
    bool number = false;
    QString format;     // number columns: display picture
    int maxLength = 0;  // text columns: the characters the field holds (0: any)
    bool editable = true;
    // Text columns: the warning for a text typed into data row `row` that
    // the column does not take (asked once the text is known to be
    // storable, and not for a cell confirmed with the text it held); an
    // empty answer takes it. None: every storable text is taken.
    std::function<QString(int row, const QString& typed)> check;
    TNumberRange range = kAmountRange;  // number columns: the figures taken
    // Number columns: the warning for a figure typed into data row `row`
    // (within `range`, and not the figure the cell held) that the column
    // does not take; an empty answer takes it. None: every figure within
    // the range is taken.
    std::function<QString(int row, double typed)> numberCheck;
  };

  TGridModel(std::vector<ColumnSpec> columns, int rows, bool footer, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  int DataRows() const { return m_rows; }
  bool IsFooter(int row) const { return m_footer && row == m_rows; }
  QString Text(int row, int col) const;
  double Number(int row, int col) const;  // 0 for an empty cell
  bool IsEmpty(int row, int col) const;
  // Sets the text as it is, never cut: a loaded text is shown whole. The
  // caller keeps to the column's field.
  void SetText(int row, int col, const QString& text);
  int MaxLength(int col) const { return m_columns[col].maxLength; }
  void SetNumber(int row, int col, std::optional<double> value);
  void SetFooterNumber(int col, std::optional<double> value);
  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  void ClearRows(int from);  // rows from..end become empty

  // Row operations on data row `row` (0-based): insert an empty row there
  // (the last row drops off), delete it (an empty row joins at the end), or
  // insert a copy of it below it (the last row drops off).
  void InsertRow(int row);
  void DeleteRow(int row);
  void CopyRow(int row);

  // Colour and tooltip of data cells (optional).
  std::function<QColor(int row, int col)> foreground;
  std::function<QString(int row, int col)> tooltip;

 signals:
  // The user finished editing the cell (after the new value is in place).
  void CellEdited(int row, int col);

 private:
  struct Cell {
    QString text;
    std::optional<double> number;
  };
  Cell& At(int row, int col) { return m_cells[row * m_columns.size() + col]; }
  const Cell& At(int row, int col) const { return m_cells[row * m_columns.size() + col]; }

  std::vector<ColumnSpec> m_columns;
  int m_rows;
  bool m_footer;
  bool m_readOnly = false;
  std::vector<Cell> m_cells;  // (m_rows + footer) x columns
};

// A text column of the valuation: the header, and the characters the text
// field `field` of the table `table` holds (TextFieldChars).
TGridModel::ColumnSpec TextColumn(const QString& header, const char* table, const char* field);

// The editor of a grid cell: as Qt's, but a text cell's editor takes at most
// the characters its model gives as TextLengthRole (typing stops there; a
// paste inserts what fits).
class TCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TCellDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
};

// A combo box editor (editable text) with a fixed item list, for a text
// column; its text is limited as TCellDelegate's.
class TComboDelegate final : public TCellDelegate {
  Q_OBJECT

 public:
  explicit TComboDelegate(QObject* parent = nullptr) : TCellDelegate(parent) {}
  QStringList items;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
};

// The grid view of the record editors. Tab moves from cell to cell (also out
// of a cell being edited) and, from the last cell, on to the next control;
// Shift+Tab likewise from the first cell to the control before. Entered by
// Tab the grid starts at its first cell, by Shift+Tab at its last. Its cells
// edit through a TCellDelegate.
class TGridView final : public QTableView {
  Q_OBJECT

 public:
  explicit TGridView(QWidget* parent = nullptr);
  void setModel(QAbstractItemModel* model) override;  // follows the refusals of a TEntryModel

 protected:
  bool focusNextPrevChild(bool next) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  // Whether Tab (next) or Shift+Tab would wrap around from the current cell.
  bool AtEdge(bool next);
};

#endif  // DRAVIK_EDITORS_GRIDMODEL_H
