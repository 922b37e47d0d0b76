#include "CSVValuationReader.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cassert>

#include "DateText.h"
#include "FigureRanges.h"
#include "Kelvo.h"
#include "KelvoDLL.h"
#include "NumberFormat.h"
#include "PiscesConvert.h"
#include "RentStepText.h"

namespace csv {

namespace {

constexpr int kRentSteps = 10;  // Date1..Date10, Amount1..Amount10 of a Tenant record
constexpr int kAreaRows = 30;   // Floor1..Floor30 and their kin

// Property fields read as text under their own names.
constexpr const char* kPropertyTexts[] = {"Name",      "Number", "Address1", "Address2", "Address3",
                                          "Address4",  "Postcode", "Portfolio", "Region", "Sector",
                                          "Fund",      "Other",  "Type",     "ITPNo",    "SubRegion",
                                          "SubSector", "Notes",  "Currency"};

QString StepText(PDataSet* tenant, const char* base, int position) {
  return TKelvo::FieldAsString(pisces::Field(tenant, base, position + 1));
}

void SetStepText(PDataSet* tenant, const char* base, int position, const QString& text) {
  TKelvo::SetFieldString(pisces::Field(tenant, base, position + 1), text);
}

QString InLine(int lineNumber) { return QStringLiteral(" in line %1").arg(lineNumber); }

// The range the editor of a field the import fills takes (FigureRanges.h).
const TNumberRange& Range(const char* table, const char* field) {
  const TNumberRange* range = EditorRange(table, field);
  assert(range);
  return *range;
}

// The field names each row kind reads; a map naming another is refused.
bool KnownField(const QString& kind, const QString& field) {
  static const QHash<QString, QStringList> known = [] {
    QHash<QString, QStringList> k;
    QStringList property = {"ValuationDate", "AreaType", "VATElected"};
    for (const char* name : kPropertyTexts) property << QLatin1String(name);
    k.insert("property", property);
    k.insert("tenant", {"Name", "Number", "Address", "CurrentRent", "ERV", "LeaseStartDate", "LeaseExpiryDate",
                        "BreakDate", "RentReviewDate", "Frequency", "Gearing", "Void"});
    k.insert("profile", {"Date", "Amount"});
    k.insert("area", {"Floor", "Description", "Area", "Rate"});
    return k;
  }();
  const auto it = known.find(kind.toLower());
  return it == known.end() || field.isEmpty() || it->contains(field, Qt::CaseInsensitive);
}

}  // namespace

TCSVValuationReader::TCSVValuationReader(TCSVImportSink& sink, CSVImportOptions options)
    : m_sink(sink), m_options(std::move(options)) {
  m_file.OnLine = [this](TCSVTextFile&, int lineNumber, bool& stop, const QStringList& fields) {
    LineRead(lineNumber, stop, fields);
  };
  m_file.OnEnd = [this](TCSVTextFile&) { FileEnd(); };
  m_file.OnBadLine = [this](TCSVTextFile&, int lineNumber, const QString& reason) {
    m_sink.LineRead(lineNumber);
    LogError(QStringLiteral("Unreadable record") + Where(lineNumber) + QStringLiteral(": ") + reason);
  };
}

void TCSVValuationReader::LoadMap(const QString& mapFile) {
  m_file.LoadMap(mapFile);
  CheckMap(mapFile);
}

void TCSVValuationReader::CheckMap(const QString& mapFile) const {
  const QString name = QFileInfo(mapFile).fileName();
  for (const char* kind : {"property", "tenant", "profile", "area"}) {
    const TCSVTextRecord* record = m_file.FindRecord(QLatin1String(kind));
    if (!record) continue;
    for (int i = 0; i < record->FieldCount(); ++i) {
      const QString& field = record->FieldNames()[i];
      if (!KnownField(QLatin1String(kind), field))
        throw ECSVError(QStringLiteral("Unknown field %1 of record %2 in line %3 of %4")
                            .arg(MessageExcerpt(field), QLatin1String(kind))
                            .arg(record->MapLine(i))
                            .arg(name)
                            .toStdString());
    }
  }
}

QString TCSVValuationReader::Where(int lineNumber) const {
  return m_fileName.isEmpty() ? InLine(lineNumber) : InLine(lineNumber) + QStringLiteral(" of ") + m_fileName;
}

TCSVValuationReader::~TCSVValuationReader() = default;

QString TCSVValuationReader::MapFileFor(const QString& csvFile) {
  return QFileInfo(csvFile).absoluteDir().filePath(QStringLiteral("CSVImport.map"));
}

void TCSVValuationReader::Process(const QString& csvFile) {
  m_fileName = QFileInfo(csvFile).fileName();
  m_fileCount = m_errorCount = m_state = 0;
  m_kelvo.reset();
  m_references.clear();
  m_file.Process(csvFile);
}

void TCSVValuationReader::Process(QIODevice& device) {
  m_fileCount = m_errorCount = m_state = 0;
  m_kelvo.reset();
  m_references.clear();
  m_file.Process(device);
}

std::optional<int> TCSVValuationReader::ParseDate(const QString& text) {
  const QString t = TrimLine(text);
  if (t.isEmpty()) return 0;
  QDate date;
  if (t.contains(QLatin1Char('-'))) {
    try {
      date = pisces::XMLStrToDateTime(t);
    } catch (const EConvertError&) {
      return std::nullopt;  // the year is no integer
    }
  } else if (t.contains(QLatin1Char('/'))) {
    date = pisces::SafeStrToDate(t);
  } else {
    int value = 0;
    try {
      value = pisces::StrictInteger(t);
    } catch (const EConvertError&) {
      return std::nullopt;
    }
    if (value == 0) return 0;
    // yyyymmdd naming a real day: 20240231 is refused, as the date boxes
    // refuse 31/02/2024, never taken as the 29th.
    if (value > 0) date = QDate(value / 10000, value / 100 % 100, value % 100);
  }
  // The days a date field holds, as a date box takes them.
  if (!kelvo::StoredDateProblem(date).isEmpty()) return std::nullopt;
  return TKelvo::DateTimeToPDate(date);
}

void TCSVValuationReader::LogError(const QString& line) {
  ++m_errorCount;
  m_sink.Error(line);
}

void TCSVValuationReader::NoteMissingColumns(const TCSVTextRecord& map, const QStringList& fields,
                                             int lineNumber) {
  // Map field i is column i + 1; column 0 holds the kind. Columns the map
  // leaves unnamed are read by no field and are not missed.
  QStringList missing;
  for (qsizetype i = std::max<qsizetype>(fields.size() - 1, 0); i < map.FieldCount(); ++i)
    if (!map.FieldNames()[i].isEmpty()) missing << MessageExcerpt(map.FieldNames()[i]);
  if (missing.isEmpty()) return;
  const QString kind = map.Name().left(1).toUpper() + map.Name().mid(1).toLower();
  m_sink.Warning(missing.size() == 1
                     ? QStringLiteral("%1 record%2 lacks the column %3: it reads as empty.")
                           .arg(kind, Where(lineNumber), missing.front())
                     : QStringLiteral("%1 record%2 lacks the columns %3: they read as empty.")
                           .arg(kind, Where(lineNumber), missing.join(QStringLiteral(", "))));
}

// The values of one data row under its map. The first value that does not
// read is logged as an error naming the line; Ok() is then false and that
// value and the later ones read 0.
class TCSVValuationReader::Row {
 public:
  Row(TCSVValuationReader& reader, int lineNumber, const TCSVTextRecord& map, const QStringList& fields)
      : m_reader(reader), m_line(lineNumber), m_map(map), m_fields(fields) {}

  int Line() const { return m_line; }
  bool Ok() const { return m_ok; }

  QString Text(const char* name) const { return m_map.GetValue(QLatin1String(name), m_fields); }

  // A text the valuation keeps as it is: one the engine cannot hold whole
  // (a NUL in it), or one longer than `maxChars` when that is not negative,
  // is an error naming the line and the field.
  QString StoredText(const char* name, int maxChars = -1) {
    const QString text = Text(name);
    const QString refusal = TextRefusal(text, maxChars);
    if (refusal.isEmpty()) return text;
    if (m_ok) m_reader.LogError(QLatin1String(name) + m_reader.Where(m_line) + QLatin1Char(' ') + refusal);
    m_ok = false;
    return QString();
  }

  // Grouping commas, "(x)" for -x and a trailing "%" are allowed. A figure
  // outside `range` (the one the field's editor takes) is an error.
  double Number(const char* name, const TNumberRange& range) {
    const QString text = Text(name);
    const std::optional<double> v = kelvo::ParseNumber(text);
    if (!v) return Fail(name, text);
    if (!InRange(range, *v)) return Fail(name, TrimLine(text), QStringLiteral("outside the range ") + RangeText(range));
    return *v;
  }

  // Empty: false. Else a strict boolean (a number, non-zero for true;
  // "true" or "false") or a word ("yes", "no", "y", "n", "t", "f"), any
  // case; anything else is an error, never read as false.
  bool Boolean(const char* name) {
    const QString text = TrimLine(Text(name));
    if (text.isEmpty()) return false;
    try {
      return pisces::StrictBool(text);
    } catch (const EConvertError&) {
    }
    try {
      return pisces::WordBool(text);
    } catch (const EConvertError&) {
    }
    Fail(name, text, QStringLiteral("neither true nor false"));
    return false;
  }

  // A whole number for `target`, an integer field of the valuation; one
  // outside `range` (when given: the one the field's editor takes), or one
  // the field cannot hold (99999 in a 16-bit field), is an error, never
  // wrapped.
  int Integer(const char* name, PField* target, const TNumberRange* range = nullptr) {
    const QString text = TrimLine(Text(name));
    if (text.isEmpty()) return 0;
    int value = 0;
    try {
      value = pisces::StrictInteger(text);
    } catch (const EConvertError&) {
      return Fail(name, text);
    }
    if (range && !InRange(*range, value))
      return Fail(name, text, QStringLiteral("outside the range ") + RangeText(*range));
    if (!pisces::FieldHoldsInteger(target, value))
      return Fail(name, text,
                  QStringLiteral("%1 holds %2").arg(QLatin1String(target->GetName()), pisces::IntegerFieldRange(target)));
    return value;
  }

  // Fails the row for a figure that was read but cannot be kept as it is.
  void Refuse(const char* name, const QString& why) { Fail(name, TrimLine(Text(name)), why); }

  // A PDate; 0 for no date.
  int Date(const char* name) {
    const QString text = Text(name);
    if (const std::optional<int> d = ParseDate(text)) return *d;
    return Fail(name, text);
  }

 private:
  // "Invalid Frequency '99999' in line 2", followed by ": " and `why` when
  // given.
  int Fail(const char* name, const QString& text, const QString& why = QString()) {
    if (m_ok)
      m_reader.LogError(QStringLiteral("Invalid %1 '%2'").arg(QLatin1String(name), MessageExcerpt(text)) +
                        InLine(m_line) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    m_ok = false;
    return 0;
  }

  TCSVValuationReader& m_reader;
  const int m_line;
  const TCSVTextRecord& m_map;
  const QStringList& m_fields;
  bool m_ok = true;
};

void TCSVValuationReader::LineRead(int lineNumber, bool& stop, const QStringList& fields) {
  m_sink.LineRead(lineNumber);
  const QString kind = fields.value(0);
  const TCSVTextRecord* map = m_file.FindRecord(kind);
  if (!map) {
    LogError(QStringLiteral("Unknown record ") + MessageExcerpt(kind) + InLine(lineNumber));
    stop = true;
    return;
  }
  Row row(*this, lineNumber, *map, fields);
  auto is = [&kind](const char* name) { return kind.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
  if (is("property")) {
    if (m_kelvo && !SaveValuation()) {
      stop = true;
      return;
    }
    m_kelvo = std::make_unique<TKelvo>();
    // A template cut short would make every valuation of the file from the
    // built-in defaults instead: the scan stops, as at any error.
    if (const QString refused = m_kelvo->NewFromTemplate(m_options.defaultTemplate); !refused.isEmpty()) {
      LogError(refused + QStringLiteral(", for the property") + Where(lineNumber));
      m_kelvo.reset();
      stop = true;
      return;
    }
    m_state = 1;
    NoteMissingColumns(*map, fields, lineNumber);
    stop = !ReadPropertyRow(row);
  } else if (is("tenant")) {
    if (m_state == 0) {
      LogError(QStringLiteral("Tenant record read before property") + InLine(lineNumber));
      stop = true;
      return;
    }
    NoteMissingColumns(*map, fields, lineNumber);
    stop = !ReadTenantRow(row);
    if (!stop) m_state = 2;
  } else if (is("profile")) {
    if (m_state != 2) {
      LogError(QStringLiteral("Profile record read before tenant") + InLine(lineNumber));
      stop = true;
      return;
    }
    NoteMissingColumns(*map, fields, lineNumber);
    stop = !ReadProfileRow(row);
  } else if (is("area")) {
    if (m_state != 2) {
      LogError(QStringLiteral("Area record read before tenant") + InLine(lineNumber));
      stop = true;
      return;
    }
    NoteMissingColumns(*map, fields, lineNumber);
    stop = !ReadAreaRow(row);
  }
  // Any other kind the map defines is ignored.
}

void TCSVValuationReader::FileEnd() {
  if (m_kelvo) SaveValuation();
}

bool TCSVValuationReader::SaveValuation() {
  const bool kept = m_sink.PropertyDone(*m_kelvo, m_fileCount);
  if (!kept) ++m_errorCount;
  m_kelvo.reset();
  ++m_fileCount;
  return kept;
}

bool TCSVValuationReader::ReadPropertyRow(Row& row) {
  const int valuationDate = row.Date("ValuationDate");
  PDataSet* prop = m_kelvo->PropertyTable();
  const int areaType = row.Integer("AreaType", pisces::Field(prop, "AreaType"));
  const int vatElected = row.Integer("VATElected", pisces::Field(prop, "VATElected"));
  std::vector<Stored> texts;
  for (const char* name : kPropertyTexts)
    texts.push_back({name, pisces::Field(prop, name),
                     row.StoredText(name, m_options.propertyStoreChars.value(QLatin1String(name), -1))});
  if (!row.Ok()) return false;
  if (!m_referenceField.isEmpty()) {
    const QString reference = TrimLine(row.Text(m_referenceField.toLatin1().constData()));
    if (reference.isEmpty()) {
      LogError(QStringLiteral("Property record without a %1").arg(m_referenceField) + Where(row.Line()));
      return false;
    }
    const QString key = reference.toCaseFolded();
    if (const auto it = m_references.constFind(key); it != m_references.constEnd()) {
      LogError(QStringLiteral("Property record%1 has the %2 %3 of line %4")
                   .arg(Where(row.Line()), m_referenceField, MessageExcerpt(reference))
                   .arg(it.value()));
      return false;
    }
    m_references.insert(key, row.Line());
  }
  prop->First();
  prop->Edit();
  for (const Stored& t : texts) TKelvo::SetFieldString(t.field, t.value);
  pisces::Field(prop, "ValuationDate")->SetAsInteger(valuationDate);
  pisces::Field(prop, "AreaType")->SetAsInteger(areaType);
  pisces::Field(prop, "VATElected")->SetAsInteger(vatElected);
  prop->Post();
  return StoredWhole(prop, texts, row.Line());
}

bool TCSVValuationReader::StoredWhole(PDataSet* table, const std::vector<Stored>& texts, int lineNumber) {
  // Edit reloads the fields from the stored record; Cancel leaves it as is.
  table->Edit();
  QString error;
  for (const Stored& t : texts) {
    const QString stored = TKelvo::FieldAsString(t.field);
    if (stored != t.value) {
      QString why = TextRefusal(t.value, static_cast<int>(stored.size()));
      if (why.isEmpty()) why = QStringLiteral("cannot be stored whole");
      error = QLatin1String(t.column) + Where(lineNumber) + QLatin1Char(' ') + why;
      break;
    }
  }
  table->Cancel();
  if (error.isEmpty()) return true;
  LogError(error);
  return false;
}

bool TCSVValuationReader::ReadTenantRow(Row& row) {
  // Every value is read before the record is made, so a bad one leaves no
  // half-filled tenant behind.
  static constexpr const char* kDates[] = {"LeaseStartDate", "LeaseExpiryDate", "BreakDate", "RentReviewDate"};
  int dates[4] = {};
  for (int i = 0; i < 4; ++i) dates[i] = row.Date(kDates[i]);
  if (row.Ok() && dates[0] != 0 && dates[1] != 0 && dates[0] > dates[1])
    row.Refuse("LeaseStartDate", QStringLiteral("the lease starts after it expires on ") + TKelvo::PDateToStr(dates[1]));
  const double currentRent = row.Number("CurrentRent", Range("Tenant", "CurrentRent"));
  const double erv = row.Number("ERV", Range("Tenant", "TotERV"));
  PDataSet* tenant = m_kelvo->TenantTable();
  const int frequency = row.Integer("Frequency", pisces::Field(tenant, "Frequency"), &Range("Tenant", "Frequency"));
  const double gearing = row.Number("Gearing", Range("Tenant", "Gearing"));
  const bool isVoid = row.Boolean("Void");
  const std::vector<Stored> texts = {{"Name", pisces::Field(tenant, "Name"), row.StoredText("Name")},
                                     {"Number", pisces::Field(tenant, "Number"), row.StoredText("Number")},
                                     {"Address", pisces::Field(tenant, "Remarks"), row.StoredText("Address")}};
  if (!row.Ok()) return false;
  m_areaCount = 0;
  m_expiryDate = dates[1];
  m_reviewDate = dates[3];
  m_tenantLine = row.Line();
  m_tenantName = TrimLine(texts[0].value).isEmpty() ? TrimLine(texts[1].value) : TrimLine(texts[0].value);
  tenant->Insert();
  for (const Stored& t : texts) TKelvo::SetFieldString(t.field, t.value);
  pisces::Field(tenant, "CurrentRent")->SetAsFloat(currentRent);
  pisces::Field(tenant, "TotERV")->SetAsFloat(erv);
  for (int i = 0; i < 4; ++i) pisces::Field(tenant, kDates[i])->SetAsInteger(dates[i]);
  pisces::Field(tenant, "Frequency")->SetAsInteger(frequency != 0 ? frequency : m_options.defaultReviewFrequency);
  pisces::Field(tenant, "Gearing")->SetAsFloat(gearing != 0 ? gearing : 100);
  if (isVoid) pisces::Field(tenant, "Void")->SetAsBoolean(true);
  pisces::Field(tenant, "ActionPerc", 1)->SetAsFloat(100);
  SetStepText(tenant, "Amount", 0, QStringLiteral("current"));
  SetStepText(tenant, "Date", 1, m_reviewDate != 0 ? QStringLiteral("rrd") : QStringLiteral("led"));
  SetStepText(tenant, "Amount", 1, QStringLiteral("erv"));
  tenant->Post();  // the new record stays current for the rows that follow
  return StoredWhole(tenant, texts, row.Line());
}

bool TCSVValuationReader::ReadAreaRow(Row& row) {
  if (m_areaCount >= kAreaRows) {
    LogError(QStringLiteral("Area record%1: %2 holds %3 areas already, and there is no room for another")
                 .arg(InLine(row.Line()), TenantLabel())
                 .arg(kAreaRows));
    return false;
  }
  const double area = row.Number("Area", Range("Tenant", "Area"));
  const double rate = row.Number("Rate", Range("Tenant", "Rate"));
  if (row.Ok() && !InRange(Range("Tenant", "ERV"), area * rate))
    row.Refuse("Rate", QStringLiteral("the area times the rate, %1, is outside the range %2")
                           .arg(kelvo::FormatNumber(area * rate, QStringLiteral(",0")), RangeText(Range("Tenant", "ERV"))));
  const int n = m_areaCount + 1;
  PDataSet* tenant = m_kelvo->TenantTable();
  const std::vector<Stored> texts = {
      {"Floor", pisces::Field(tenant, "Floor", n), row.StoredText("Floor")},
      {"Description", pisces::Field(tenant, "Description", n), row.StoredText("Description")}};
  if (!row.Ok()) return false;
  tenant->Edit();
  for (const Stored& t : texts) TKelvo::SetFieldString(t.field, t.value);
  pisces::Field(tenant, "Area", n)->SetAsFloat(area);
  pisces::Field(tenant, "Rate", n)->SetAsFloat(rate);
  pisces::Field(tenant, "ERV", n)->SetAsFloat(area * rate);
  tenant->Post();
  ++m_areaCount;
  return StoredWhole(tenant, texts, row.Line());
}

bool TCSVValuationReader::ReadProfileRow(Row& row) {
  const int d = row.Date("Date");
  const double amount = row.Number("Amount", kAmountRange);
  if (!row.Ok()) return false;
  if (d == 0) {
    LogError(QStringLiteral("Profile record without a date") + InLine(row.Line()));
    return false;
  }
  // The step is stored as "dd/mm/yyyy": one the engine would read as another
  // date or as none (before 1900) is refused, as the tenant editor does.
  const QString dateText = TKelvo::PDateToStr(d);
  if (!kelvo::IsRentStepDate(dateText)) {
    row.Refuse("Date", QStringLiteral("a rent step's date lies in the years 1900 to 9999"));
    return false;
  }
  // Where the search for the step's place begins: after "current", or after
  // "rrd" for a row dated after the review. -1 sets the ERV instead.
  int start = 1;
  if (m_reviewDate != 0) {
    if (d == m_reviewDate) {
      start = -1;
    } else if (d > m_reviewDate) {
      // The tenant row wrote "rrd", and no row pushes a step past the tenth.
      const int review = FindStep(QStringLiteral("rrd"));
      if (review < 0) {
        LogError(QStringLiteral("Profile record finds no rrd step") + InLine(row.Line()));
        return false;
      }
      start = review + 1;
    }
  } else if (d >= m_expiryDate) {
    LogError(QStringLiteral("Profile record detected after lease expiry date") + InLine(row.Line()));
    return false;
  }
  PDataSet* tenant = m_kelvo->TenantTable();
  tenant->Edit();
  bool placed = true;
  if (start < 0)
    pisces::Field(tenant, "TotERV")->SetAsFloat(amount);
  else
    placed = InsertStep(start, kelvo::FormatNumber(amount, QStringLiteral(",0")), d);
  tenant->Post();
  if (!placed) {
    LogError(QStringLiteral("Profile record%1: %2 holds %3 rent steps already, and there is no room for another")
                 .arg(InLine(row.Line()), TenantLabel())
                 .arg(kRentSteps));
    return false;
  }
  return true;
}

QString TCSVValuationReader::TenantLabel() const {
  return m_tenantName.isEmpty()
             ? QStringLiteral("the tenant of line %1").arg(m_tenantLine)
             : QStringLiteral("tenant %1 of line %2").arg(MessageExcerpt(m_tenantName)).arg(m_tenantLine);
}

int TCSVValuationReader::FindStep(const QString& keyword) const {
  PDataSet* tenant = m_kelvo->TenantTable();
  for (int k = 0; k < kRentSteps; ++k)
    if (TrimLine(StepText(tenant, "Date", k)).compare(keyword, Qt::CaseInsensitive) == 0) return k;
  return -1;
}

bool TCSVValuationReader::StepEmpty(int position) const {
  PDataSet* tenant = m_kelvo->TenantTable();
  return TrimLine(StepText(tenant, "Date", position)).isEmpty() &&
         TrimLine(StepText(tenant, "Amount", position)).isEmpty();
}

bool TCSVValuationReader::InsertStep(int start, const QString& amount, int date) {
  assert(start >= 0 && start < kRentSteps);
  PDataSet* tenant = m_kelvo->TenantTable();
  // The first step from `start` that comes after the date: a later date, a
  // keyword ("rrd", "led": keywords and empty steps read as no date) or an
  // empty step. Every step from `start` on dated earlier: after them.
  int p = kRentSteps;
  for (int k = start; k < kRentSteps; ++k) {
    const int v = TKelvo::DateTimeToPDate(pisces::SafeStrToDate(StepText(tenant, "Date", k)));
    if (v > date || v == 0) {
      p = k;
      break;
    }
  }
  // Room: the step goes into an empty one, or the steps from it on move one
  // place into an empty last step. Nothing is dropped off the end.
  if (p >= kRentSteps || (!StepEmpty(p) && !StepEmpty(kRentSteps - 1))) return false;
  if (!StepEmpty(p)) ShiftSteps(p);
  SetStepText(tenant, "Date", p, TKelvo::PDateToStr(date));
  SetStepText(tenant, "Amount", p, amount);
  return true;
}

void TCSVValuationReader::ShiftSteps(int position) {
  assert(position < kRentSteps - 1 && StepEmpty(kRentSteps - 1));
  PDataSet* tenant = m_kelvo->TenantTable();
  for (int k = kRentSteps - 1; k > position; --k) {
    SetStepText(tenant, "Date", k, StepText(tenant, "Date", k - 1));
    SetStepText(tenant, "Amount", k, StepText(tenant, "Amount", k - 1));
  }
}

}  // namespace csv
