/*
 * Presents the sensitivity data to two grids: one lists the capitalisation types with a check box
 * each, the other shows the finished table. Neither model keeps a copy; both read m_data on every
 * call, so a change made there must be announced by a model reset or dataChanged before the views
 * show it. RawValueRole gives the plain value behind a cell, beside the formatted text of the
 * display role.
 */
#include "SensModels.h"

#include "NumberFormat.h"

// The load may change the number of rows, so it has to happen between the two reset calls.
void TSensCaptypeModel::Reload(TKelvo& valuation) {
  beginResetModel();
  m_data.LoadCaptypes(valuation);
  endResetModel();
}

int TSensCaptypeModel::rowCount(const QModelIndex& parent) const {
  // Both models are flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(m_data.Captypes().size());
}
int TSensCaptypeModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TSensCaptypeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TSensCaptype& c = m_data.Captypes()[static_cast<size_t>(index.row())];
  if (index.column() == Name && (role == Qt::DisplayRole || role == RawValueRole)) return c.name;
  if (index.column() == Selected) {
    if (role == Qt::CheckStateRole) return c.selected ? Qt::Checked : Qt::Unchecked;
    if (role == RawValueRole) return c.selected;
  }
  return {};
}

bool TSensCaptypeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != Selected || role != Qt::CheckStateRole) return false;
  // Only Qt::Checked selects the type; a partly checked state counts as off.
  m_data.Captypes()[static_cast<size_t>(index.row())].selected = value.toInt() == Qt::Checked;
  // Both roles are derived from the selected flag, so both are announced.
  emit dataChanged(index, index, {Qt::CheckStateRole, RawValueRole});
  return true;
}

Qt::ItemFlags TSensCaptypeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Without this flag the view's delegate ignores clicks on the check box and setData is not
  // reached.
  if (index.column() == Selected) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TSensCaptypeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == Name ? QStringLiteral("Name") : QStringLiteral("Selected");
}

// The run has already changed the data, so the reset encloses nothing. It makes the views ask
// again for the row count and headings, both of which depend on the valid flag.
void TSensTableModel::Refresh() {
  beginResetModel();
  endResetModel();
}

int TSensTableModel::rowCount(const QModelIndex& parent) const {
  // The condition covers the whole "or": no rows under a cell or while the table is not valid,
  // otherwise 5.
  return parent.isValid() || !m_data.Table().valid ? 0 : 5;
}
int TSensTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TSensTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TSensTable& t = m_data.Table();
  const size_t row = static_cast<size_t>(index.row());
  if (index.column() == YieldShift) {
    if (role == Qt::DisplayRole) return kelvo::FormatNumber(t.yieldShift[row], QStringLiteral("0.000"));
    if (role == RawValueRole) return t.yieldShift[row];
    return {};
  }
  // Value columns count from Value1, so column Value1 reads cell 0 and the next one cell 1. The
  // yield column has returned above, which keeps the subtraction from going negative.
  const std::optional<double>& cell = t.cells[row][static_cast<size_t>(index.column() - Value1)];
  if (role == Qt::DisplayRole) return cell ? kelvo::FormatNumber(*cell, QStringLiteral(",")) : QStringLiteral("n/a");
  // A figure that is missing gives an empty QVariant, so a reader can tell it from a real 0.
  if (role == RawValueRole) return cell ? QVariant(*cell) : QVariant();
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant TSensTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == YieldShift) return QStringLiteral("Yield");
  // The ERV changes are read only from a valid table; until then every value column is headed
  // "ERV".
  if (!m_data.Table().valid) return QStringLiteral("ERV");
  return kelvo::FormatNumber(m_data.Table().ervChange[static_cast<size_t>(section - Value1)],
                                      QStringLiteral("0.000%"));
}
