#include "TenantScheduleModel.h"

#include <optional>

#include "DateText.h"
#include "FieldEdits.h"
#include "Kelvo.h"
#include "NumberFormat.h"
#include "EditorHost.h"
#include "Prompter.h"
#include "TextBoxes.h"

namespace {

const char* const kHeaders[] = {"Number",      "Name",        "Area",       "Current Rent",
                                "ERV",         "Growth Rate", "Frequency",  "Start Date",
                                "Review Date", "Expiry Date", "Relet Date", "Break Date",
                                "Cap Type"};

bool IsDate(int column) {
  return column >= TTenantScheduleModel::StartDate && column <= TTenantScheduleModel::BreakDate;
}

// The characters the tenant's field behind a text column holds; 0 for
// another column.
int TextChars(int column) {
  switch (column) {
    case TTenantScheduleModel::Number:
      return TextFieldChars("Tenant", "Number");
    case TTenantScheduleModel::Name:
      return TextFieldChars("Tenant", "Name");
    case TTenantScheduleModel::Captype:
      return TextFieldChars("Tenant", "ActionName1");
    default:
      return 0;
  }
}

// The figures a number column takes: a review frequency as many years as
// the tenant editor's box offers, a growth rate a percentage, the rest
// amounts.
TNumberRange NumberRange(int column) {
  switch (column) {
    case TTenantScheduleModel::Frequency:
      return kReviewFrequencyRange;
    case TTenantScheduleModel::GrowthRate:
      return kPercentRange;
    default:
      return kAmountRange;
  }
}

}  // namespace

TTenantScheduleModel::TTenantScheduleModel(TKelvo* kelvo, TTenantData* data, QObject* parent)
    : TEntryModel(parent), m_kelvo(kelvo), m_data(data) {
  TKelvo::ListNames(kelvo->CaptypeTable(), &m_captypes);
}

int TTenantScheduleModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_data->Count() + (m_newItemRowOut ? 0 : 1);
}
int TTenantScheduleModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QString TTenantScheduleModel::Format(double value, Column column) {
  switch (column) {
    case GrowthRate:
      return kelvo::FormatNumber(value, QStringLiteral("0.000%"));
    case Frequency:
      return kelvo::FormatNumber(value, QStringLiteral("0"));
    default:
      return kelvo::FormatNumber(value, QStringLiteral(",0"));
  }
}

QVariant TTenantScheduleModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int c = index.column();
  if (role == TextLengthRole) return TextChars(c) > 0 ? QVariant(TextChars(c)) : QVariant();
  if (IsNewItemRow(index.row())) {
    if (role == Qt::DisplayRole && c == Name)
      return QStringLiteral("Click here to add a new tenant");
    if (role == Qt::ForegroundRole) return QColor(Qt::gray);
    return {};
  }
  const TTenantRow& r = m_data->Rows()[size_t(index.row())];
  // A stored date that is no real date shows as stored, as the date boxes
  // show it.
  const int kept = IsDate(c) ? r.keptDates[c - StartDate] : 0;
  if (role == Qt::ToolTipRole) return kept != 0 ? KeptDateTip(kept) : QVariant();
  QVariant raw;
  switch (c) {
    case Number:
      raw = r.number;
      break;
    case Name:
      raw = r.name;
      break;
    case Area:
      raw = r.area;
      break;
    case CurrentRent:
      raw = r.currentRent;
      break;
    case ERV:
      raw = r.totERV;
      break;
    case GrowthRate:
      raw = r.growthRate;
      break;
    case Frequency:
      raw = r.frequency;
      break;
    case Captype:
      raw = r.captype;
      break;
    default:
      raw = r.dates[c - StartDate];
      break;
  }
  switch (role) {
    case RawValueRole:
      return raw;
    case Qt::DisplayRole:
      if (IsDate(c)) {
        const QDate d = raw.toDate();
        if (d.isValid()) return kelvo::DateText(d);
        return kept != 0 ? TKelvo::StoredPDateText(kept) : QString();
      }
      if (c >= Area && c <= Frequency) return Format(raw.toDouble(), Column(c));
      return raw;
    case Qt::EditRole:
      if (IsDate(c)) return data(index, Qt::DisplayRole);
      if (c >= Area && c <= Frequency) return QString::number(raw.toDouble(), 'g', 15);
      return raw;
    case Qt::TextAlignmentRole:
      return (c >= Area && c <= Frequency) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                           : QVariant();
    default:
      return {};
  }
}

bool TTenantScheduleModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  const int c = index.column();
  // A line break at the end of what the editor hands over (a pasted
  // spreadsheet cell) is left out: the cell shows none.
  const QString typed = TypedText(value);
  const QString text = typed.trimmed();
  // A name and a number are kept as typed, a capitalisation type trimmed.
  const QString typedText = c == Captype ? text : typed;
  // What is typed is read first: a refused entry adds no row, and a text
  // the valuation cannot store leaves the cell its text.
  const int chars = TextChars(c);
  if (chars > 0 && RefuseUnstorable(index, QLatin1String(kHeaders[c]), typedText, chars))
    return false;
  // A figure or a date with a line break inside (two pasted cells) gets the
  // same refusal as a text.
  if (chars == 0 && RefuseLineBreak(index, QLatin1String(kHeaders[c]), text)) return false;
  // A stored date that is no real date, its cell confirmed as it shows it,
  // is no entry: it stays as stored.
  if (IsDate(c) && !IsNewItemRow(index.row())) {
    const int kept = m_data->Rows()[size_t(index.row())].keptDates[c - StartDate];
    if (kept != 0 && text == TKelvo::StoredPDateText(kept)) return true;
  }
  std::optional<double> number;
  QDate date;
  if (c >= Area && c <= Frequency) {
    number = kelvo::ParseNumber(text);
    if (!number) {
      Refuse(index, "'" + text + "' is not a valid number.");
      return false;
    }
    if (const QString outside = OutsideRange(NumberRange(c), *number, text); !outside.isEmpty()) {
      Refuse(index, QLatin1String(kHeaders[c]) + ": " + outside);
      return false;
    }
  } else if (IsDate(c) && !text.isEmpty()) {
    const kelvo::TTypedDate read = kelvo::ReadTypedDate(text);
    date = read.date;
    if (!date.isValid()) {
      Refuse(index, read.refusal);
      return false;  // the cell keeps the date it had
    }
  } else if (c == Captype && !text.isEmpty() && !m_captypes.contains(text) &&
             EditorHostOf(m_kelvo)) {
    // A new capitalisation type is made in its editor once the cell's edit is
    // over; the name goes into the cell when the type was made.
    AfterEdit([this, at = QPersistentModelIndex(index), text] {
      IEditorHost* host = EditorHostOf(m_kelvo);
      if (!host || !host->EnsureCaptype(text)) return;
      m_captypes << text;
      if (at.isValid()) setData(at, text, Qt::EditRole);
    });
    return false;
  }
  const bool begun = IsNewItemRow(index.row());
  if (begun) {
    if (text.isEmpty()) return false;
    // The new-item row becomes the new tenant's row; a new new-item row
    // comes below it once the cell is filled.
    m_newItemRowOut = true;
    m_newRow = m_data->AddRow();
  }
  TTenantRow& r = m_data->Row(index.row());
  if (number) {
    switch (c) {
      case Area:
        r.area = *number;
        break;
      case CurrentRent:
        r.currentRent = TTenantData::ApplyRateToArea(*number, r.area);
        break;
      case ERV:
        r.totERV = TTenantData::ApplyRateToArea(*number, r.area);
        break;
      case GrowthRate:
        r.growthRate = *number;
        break;
      default:
        r.frequency = int(*number);
        break;
    }
  } else if (IsDate(c)) {
    r.dates[c - StartDate] = date;
    r.keptDates[c - StartDate] = 0;
    if (c == StartDate) {
      const QDate next = TTenantData::NextReviewDate(r, m_data->ValuationDate());
      if (next.isValid()) r.dates[TTenantRow::Review] = next;
    }
  } else if (c == Captype) {
    r.captype = typedText;
  } else if (c == Name) {
    r.name = typedText;
  } else {
    r.number = typedText;
  }
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumns - 1));
  if (begun) {
    beginInsertRows({}, m_data->Count(), m_data->Count());
    m_newItemRowOut = false;
    endInsertRows();
    emit headerDataChanged(Qt::Vertical, index.row(), index.row());
  }
  emit TotalsChanged();
  return true;
}

void TTenantScheduleModel::DropNewRow() {
  const int row = m_newRow;
  if (row < 0 || row != m_data->Count() - 1) return;
  m_newRow = -1;
  // The new-item row below goes, then this row is the new-item row again.
  beginRemoveRows({}, row + 1, row + 1);
  m_newItemRowOut = true;
  endRemoveRows();
  m_data->DeleteRow(row);
  m_newItemRowOut = false;
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
  emit headerDataChanged(Qt::Vertical, row, row);
  emit TotalsChanged();
}

QVariant TTenantScheduleModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QLatin1String(kHeaders[section]);
  return IsNewItemRow(section) ? QStringLiteral("*") : QString::number(section + 1);
}

Qt::ItemFlags TTenantScheduleModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  if (!IsNewItemRow(index.row()) && index.column() == Area &&
      m_data->Rows()[size_t(index.row())].lockArea)
    f &= ~Qt::ItemIsEditable;
  return f;
}

void TTenantScheduleModel::DeleteRow(int row) {
  if (row < 0 || row >= m_data->Count()) return;
  if (Prompt().Question(QStringLiteral("Delete tenant?"), false, Ask::Destructive) != Answer::Yes) return;
  beginRemoveRows({}, row, row);
  m_data->DeleteRow(row);
  endRemoveRows();
  if (row == m_newRow)
    m_newRow = -1;
  else if (row < m_newRow)
    --m_newRow;
  emit TotalsChanged();
}

double TTenantScheduleModel::TotalCurrentRent() const {
  double s = 0;
  for (const TTenantRow& r : m_data->Rows()) s += r.currentRent;
  return s;
}

double TTenantScheduleModel::TotalERV() const {
  double s = 0;
  for (const TTenantRow& r : m_data->Rows()) s += r.totERV;
  return s;
}
