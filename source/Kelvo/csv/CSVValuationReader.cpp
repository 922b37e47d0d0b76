#include "CSVValuationReader.h"

#include <QDir>
#include <QFileInfo>
#include <cassert>

#include "Kelvo.h"
#include "KelvoDLL.h"
#include "NumberFormat.h"
#include "PiscesConvert.h"

namespace csv {

namespace {

constexpr int kRentSteps = 10;  // Date1..Date10, Amount1..Amount10 of a Tenant record
constexpr int kAreaRows = 30;   // Floor1..Floor30 and their kin

// Property fields read as text under their own names.
constexpr const char* kPropertyTexts[] = {"Name",      "Number", "Address1", "Address2", "Address3",
                                          "Address4",  "Postcode", "Portfolio", "Region", "Sector",
                                          "Fund",      "Other",  "Type",     "ITPNo",    "SubRegion",
                                          "SubSector", "Notes",  "Currency"};

QString Value(const TCSVTextRecord& map, const QStringList& fields, const char* name) {
  return map.GetValue(QLatin1String(name), fields);
}

void SetText(PDataSet* table, const char* name, const QString& text) {
  TKelvo::SetFieldString(pisces::Field(table, name), text);
}

QString StepText(PDataSet* tenant, const char* base, int position) {
  return TKelvo::FieldAsString(pisces::Field(tenant, base, position + 1));
}

void SetStepText(PDataSet* tenant, const char* base, int position, const QString& text) {
  TKelvo::SetFieldString(pisces::Field(tenant, base, position + 1), text);
}

QString InLine(int lineNumber) { return QStringLiteral(" in line %1").arg(lineNumber); }

}  // namespace

TCSVValuationReader::TCSVValuationReader(TCSVImportSink& sink, CSVImportOptions options)
    : m_sink(sink), m_options(std::move(options)) {
  m_file.OnLine = [this](TCSVTextFile&, int lineNumber, bool& stop, const QStringList& fields) {
    LineRead(lineNumber, stop, fields);
  };
  m_file.OnEnd = [this](TCSVTextFile&) { FileEnd(); };
}

TCSVValuationReader::~TCSVValuationReader() = default;

QString TCSVValuationReader::MapFileFor(const QString& csvFile) {
  return QFileInfo(csvFile).absoluteDir().filePath(QStringLiteral("CSVImport.map"));
}

void TCSVValuationReader::Process(const QString& csvFile) {
  m_fileCount = m_errorCount = m_state = 0;
  m_kelvo.reset();
  m_file.Process(csvFile);
}

void TCSVValuationReader::Process(QIODevice& device) {
  m_fileCount = m_errorCount = m_state = 0;
  m_kelvo.reset();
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
    date = TKelvo::PDateToDateTime(value);
  }
  // The engine's dates run from the year 1 to 9999.
  if (!date.isValid() || date.year() < 1 || date.year() > 9999) return std::nullopt;
  return TKelvo::DateTimeToPDate(date);
}

void TCSVValuationReader::LogError(const QString& line) {
  ++m_errorCount;
  m_sink.Error(line);
}

std::optional<int> TCSVValuationReader::RowDate(int lineNumber, const TCSVTextRecord& map,
                                                const QStringList& fields, const char* name) {
  const QString text = Value(map, fields, name);
  const std::optional<int> date = ParseDate(text);
  if (!date) LogError(QStringLiteral("Invalid %1 '%2'").arg(QLatin1String(name), text) + InLine(lineNumber));
  return date;
}

void TCSVValuationReader::LineRead(int lineNumber, bool& stop, const QStringList& fields) {
  m_sink.LineRead(lineNumber);
  const QString kind = fields.value(0);
  const TCSVTextRecord* map = m_file.FindRecord(kind);
  if (!map) {
    LogError(QStringLiteral("Unknown record ") + kind + InLine(lineNumber));
    stop = true;
    return;
  }
  auto is = [&kind](const char* name) { return kind.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
  if (is("property")) {
    if (m_kelvo && !SaveValuation()) {
      stop = true;
      return;
    }
    m_kelvo = std::make_unique<TKelvo>();
    m_kelvo->NewFromTemplate(m_options.defaultTemplate);
    m_state = 1;
    stop = !ReadPropertyRow(lineNumber, *map, fields);
  } else if (is("tenant")) {
    if (m_state == 0) {
      LogError(QStringLiteral("Tenant record read before property") + InLine(lineNumber));
      stop = true;
      return;
    }
    stop = !ReadTenantRow(lineNumber, *map, fields);
    if (!stop) m_state = 2;
  } else if (is("profile")) {
    if (m_state != 2) {
      LogError(QStringLiteral("Profile record read before tenant") + InLine(lineNumber));
      stop = true;
      return;
    }
    stop = !ReadProfileRow(lineNumber, *map, fields);
  } else if (is("area")) {
    if (m_state != 2) {
      LogError(QStringLiteral("Area record read before tenant") + InLine(lineNumber));
      stop = true;
      return;
    }
    stop = !ReadAreaRow(lineNumber, *map, fields);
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

bool TCSVValuationReader::ReadPropertyRow(int lineNumber, const TCSVTextRecord& map, const QStringList& fields) {
  const std::optional<int> valuationDate = RowDate(lineNumber, map, fields, "ValuationDate");
  if (!valuationDate) return false;
  PDataSet* prop = m_kelvo->PropertyTable();
  prop->First();
  prop->Edit();
  for (const char* name : kPropertyTexts) SetText(prop, name, Value(map, fields, name));
  pisces::Field(prop, "ValuationDate")->SetAsInteger(*valuationDate);
  pisces::Field(prop, "AreaType")->SetAsInteger(pisces::SafeStrToInt(Value(map, fields, "AreaType")));
  pisces::Field(prop, "VATElected")->SetAsInteger(pisces::SafeStrToInt(Value(map, fields, "VATElected")));
  prop->Post();
  return true;
}

bool TCSVValuationReader::ReadTenantRow(int lineNumber, const TCSVTextRecord& map, const QStringList& fields) {
  // Every date is read before the record is made, so a bad one leaves no
  // half-filled tenant behind.
  static constexpr const char* kDates[] = {"LeaseStartDate", "LeaseExpiryDate", "BreakDate", "RentReviewDate"};
  int dates[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::optional<int> d = RowDate(lineNumber, map, fields, kDates[i]);
    if (!d) return false;
    dates[i] = *d;
  }
  m_areaCount = 0;
  m_expiryDate = dates[1];
  m_reviewDate = dates[3];
  PDataSet* tenant = m_kelvo->TenantTable();
  tenant->Insert();
  SetText(tenant, "Name", Value(map, fields, "Name"));
  SetText(tenant, "Number", Value(map, fields, "Number"));
  SetText(tenant, "Remarks", Value(map, fields, "Address"));
  pisces::Field(tenant, "CurrentRent")->SetAsFloat(pisces::SafeStrToFloat(Value(map, fields, "CurrentRent")));
  pisces::Field(tenant, "TotERV")->SetAsFloat(pisces::SafeStrToFloat(Value(map, fields, "ERV")));
  for (int i = 0; i < 4; ++i) pisces::Field(tenant, kDates[i])->SetAsInteger(dates[i]);
  const int frequency = pisces::SafeStrToInt(Value(map, fields, "Frequency"));
  pisces::Field(tenant, "Frequency")->SetAsInteger(frequency != 0 ? frequency : m_options.defaultReviewFrequency);
  const double gearing = pisces::SafeStrToFloat(Value(map, fields, "Gearing"));
  pisces::Field(tenant, "Gearing")->SetAsFloat(gearing != 0 ? gearing : 100);
  if (pisces::SafeStrToBool(Value(map, fields, "Void"))) pisces::Field(tenant, "Void")->SetAsBoolean(true);
  pisces::Field(tenant, "ActionPerc", 1)->SetAsFloat(100);
  SetStepText(tenant, "Amount", 0, QStringLiteral("current"));
  SetStepText(tenant, "Date", 1, m_reviewDate != 0 ? QStringLiteral("rrd") : QStringLiteral("led"));
  SetStepText(tenant, "Amount", 1, QStringLiteral("erv"));
  tenant->Post();  // the new record stays current for the rows that follow
  return true;
}

bool TCSVValuationReader::ReadAreaRow(int lineNumber, const TCSVTextRecord& map, const QStringList& fields) {
  if (m_areaCount >= kAreaRows) {
    LogError(QStringLiteral("More than %1 area records for one tenant").arg(kAreaRows) + InLine(lineNumber));
    return false;
  }
  const int n = m_areaCount + 1;
  PDataSet* tenant = m_kelvo->TenantTable();
  tenant->Edit();
  TKelvo::SetFieldString(pisces::Field(tenant, "Floor", n), Value(map, fields, "Floor"));
  TKelvo::SetFieldString(pisces::Field(tenant, "Description", n), Value(map, fields, "Description"));
  const double area = pisces::SafeStrToFloat(Value(map, fields, "Area"));
  const double rate = pisces::SafeStrToFloat(Value(map, fields, "Rate"));
  pisces::Field(tenant, "Area", n)->SetAsFloat(area);
  pisces::Field(tenant, "Rate", n)->SetAsFloat(rate);
  pisces::Field(tenant, "ERV", n)->SetAsFloat(area * rate);
  tenant->Post();
  ++m_areaCount;
  return true;
}

bool TCSVValuationReader::ReadProfileRow(int lineNumber, const TCSVTextRecord& map, const QStringList& fields) {
  const std::optional<int> date = RowDate(lineNumber, map, fields, "Date");
  if (!date) return false;
  const int d = *date;
  if (d == 0) {
    LogError(QStringLiteral("Profile record without a date") + InLine(lineNumber));
    return false;
  }
  const double amount = pisces::SafeStrToFloat(Value(map, fields, "Amount"));
  // Where the step goes: -1 sets the ERV instead.
  int start = -1;
  if (m_reviewDate != 0) {
    if (d != m_reviewDate) {
      const int review = FindStep(QStringLiteral("rrd"));
      if (review < 0) {
        LogError(QStringLiteral("Profile record finds no rrd step") + InLine(lineNumber));
        return false;
      }
      start = d < m_reviewDate ? review : review + 1;
      if (start >= kRentSteps) {
        LogError(QStringLiteral("Profile record finds no room after the rrd step") + InLine(lineNumber));
        return false;
      }
    }
  } else if (d >= m_expiryDate) {
    LogError(QStringLiteral("Profile record detected after lease expiry date") + InLine(lineNumber));
    return false;
  } else {
    start = 1;
  }
  PDataSet* tenant = m_kelvo->TenantTable();
  tenant->Edit();
  if (start < 0)
    pisces::Field(tenant, "TotERV")->SetAsFloat(amount);
  else
    InsertStep(start, amount, d);
  tenant->Post();
  return true;
}

int TCSVValuationReader::FindStep(const QString& keyword) const {
  PDataSet* tenant = m_kelvo->TenantTable();
  for (int k = 0; k < kRentSteps; ++k)
    if (TrimLine(StepText(tenant, "Date", k)).compare(keyword, Qt::CaseInsensitive) == 0) return k;
  return -1;
}

void TCSVValuationReader::InsertStep(int start, double amount, int date) {
  assert(start >= 0 && start < kRentSteps);
  PDataSet* tenant = m_kelvo->TenantTable();
  int p = start;
  for (int k = start; k < kRentSteps; ++k) {
    // Keywords and empty steps read as no date.
    const int v = TKelvo::DateTimeToPDate(pisces::SafeStrToDate(StepText(tenant, "Date", k)));
    if (v > date || v == 0) {
      p = k;
      break;
    }
  }
  ShiftSteps(p);
  SetStepText(tenant, "Date", p, TKelvo::PDateToStr(date));
  SetStepText(tenant, "Amount", p, kelvo::FormatNumber(amount, QStringLiteral(",0")));
}

void TCSVValuationReader::ShiftSteps(int position) {
  if (position >= kRentSteps - 1) return;
  PDataSet* tenant = m_kelvo->TenantTable();
  // The tenth step drops off the end.
  for (int k = kRentSteps - 1; k > position; --k) {
    SetStepText(tenant, "Date", k, StepText(tenant, "Date", k - 1));
    SetStepText(tenant, "Amount", k, StepText(tenant, "Amount", k - 1));
  }
}

}  // namespace csv
