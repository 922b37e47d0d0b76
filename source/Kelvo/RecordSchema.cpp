/*
 * Holds the field names of each record table and the sizes of the text fields, and uses the names
 * to copy and compare whole records. TRecordValues::Read follows the list from RecordFieldNames to
 * capture the current record, Write puts a capture back field by field, and Differences sets two
 * captures side by side by position. RecordTextChars answers from a table of its own, so a new
 * text field needs its name in the list and its size in kTextFields.
 */
#include "RecordSchema.h"

#include "KelvoDLL.h"

#include <map>

namespace {

std::vector<std::string> PropertyFields() {
  std::vector<std::string> f = {"Name",      "Number",    "ValuationDate", "Address1",   "Address2",   "Address3",
                                "Address4",  "Postcode",  "Country",       "Notes1",     "Notes2",     "Notes3",
                                "Notes4",    "SinkingFund", "TaxRate",     "Portfolio",  "Type",       "Region",
                                "Other",     "Sector",    "Fund",          "ITPNo",      "SubRegion",  "SubSector",
                                "ValuerRef", "AreaType",  "VATElected",    "TotalArea",  "DCFYears",   "DCFPeriod",
                                "DCFQmStart", "DCFQmonths", "DCFQdays",    "DCFMonths",  "PurchasePrice", "SalePrice",
                                "Frequency", "ExitMethod", "ExitCapRate",  "DiscountRate", "ReviewCost", "RelettingCost",
                                "TaxCost",   "Notes",     "PurchCostMethod", "YPMethod", "CapMethod",  "GrowthMethod",
                                "TradIncomeBasis", "UseNominal", "ExcessDualRate", "Currency", "SingleYield",
                                "SingleGrowthRate", "NetRound", "ERVRound"};
  // These names run line by line (PurchDesc1, PurchType1, PurchAmount1, PurchDesc2), while the
  // growth and inflation years below run base by base. The order decides the order in which Read
  // captures the fields.
  for (int i = 1; i <= 5; ++i)
    for (const char* base : {"PurchDesc", "PurchType", "PurchAmount"}) f.push_back(base + std::to_string(i));
  for (const char* base : {"GrowthYear", "InflationYear"})
    for (int i = 1; i <= 6; ++i) f.push_back(base + std::to_string(i));
  for (const char* name :
       {"ProjectedDate", "SaleCosts", "NetSay", "ProjectValuationFlags", "ProjectedExitValue", "DCFFlags"})
    f.push_back(name);
  return f;
}

std::vector<std::string> TenantFields() {
  std::vector<std::string> f = {"Name",          "Number",       "TotERV",          "TotArea",        "EffRate",
                                "GrowthRate",    "CurrentRent",  "Gearing",         "ExcessRate",     "TotERV2",
                                "GearedERV",     "ActivityCode", "UpwardsOnly",     "BreakOption",    "Void",
                                "PostVoidPeriod", "ReletDate",   "BreakDate",       "LeaseStartDate", "LeaseExpiryDate",
                                "RentReviewDate", "LeaseTerm",   "Frequency",       "Overrented",     "ExcessMethod",
                                "Options",       "Note",         "Remarks"};
  for (int i = 1; i <= 10; ++i) {
    f.push_back("Date" + std::to_string(i));
    f.push_back("Amount" + std::to_string(i));
  }
  // The 30 rows are the same number that CheckAreaFigures walks in the validation; the two have to
  // change together.
  for (int i = 1; i <= 30; ++i) {
    for (const char* base : {"Floor", "Description", "Area", "Rate", "ERV"}) f.push_back(base + std::to_string(i));
  }
  for (int i = 1; i <= 5; ++i) {
    f.push_back("ActionName" + std::to_string(i));
    f.push_back("ActionPerc" + std::to_string(i));
  }
  return f;
}

std::vector<std::string> LeaseFields() {
  std::vector<std::string> f = {"Name",         "Options",      "Tenure",        "HeadRentType", "MinimumType",
                                "ExpiryDate",   "Freeholder",   "FixedRate",     "Allowance",    "MinThreshold",
                                "BasicHeadRent", "SinkingFund", "TaxRate",       "StartDate",    "Term",
                                "NextReview",   "Frequency",    "AgreementNo",   "AdditionalCapSum"};
  // The validation lists HeadDate1 to HeadDate15 by name, so this count and that list have to
  // agree.
  for (int i = 1; i <= 15; ++i) {
    f.push_back("HeadDate" + std::to_string(i));
    f.push_back("HeadRent" + std::to_string(i));
  }
  return f;
}

// The stored size in bytes of every text field, by table. A numbered
// field (Address1 to Address4) is one entry with its count.
struct TextField {
  const char* table;
  const char* name;
  int count;  // 0: the name as it is; n: name1 to name<n>
  int bytes;  // the stored size, the closing NUL included
};

// "Notes" of Property stands here twice on purpose: with count 4 it means Notes1 to Notes4 of 64
// bytes, with count 0 the single field Notes of 2048 bytes.
constexpr TextField kTextFields[] = {
    {"Property", "Name", 0, 64},       {"Property", "Number", 0, 16},      {"Property", "Address", 4, 48},
    {"Property", "Postcode", 0, 32},   {"Property", "Notes", 4, 64},       {"Property", "Portfolio", 0, 80},
    {"Property", "Type", 0, 80},       {"Property", "Region", 0, 80},      {"Property", "Other", 0, 80},
    {"Property", "Fund", 0, 80},       {"Property", "ITPNo", 0, 80},       {"Property", "SubRegion", 0, 80},
    {"Property", "SubSector", 0, 80},  {"Property", "ValuerRef", 0, 16},   {"Property", "DCFQmonths", 0, 32},
    {"Property", "Notes", 0, 2048},    {"Property", "PurchDesc", 5, 20},   {"Property", "Currency", 0, 20},
    {"Property", "Sector", 0, 32},     {"Property", "Country", 0, 32},     {"Tenant", "Name", 0, 64},
    {"Tenant", "Number", 0, 16},       {"Tenant", "Date", 10, 16},         {"Tenant", "Amount", 10, 32},
    {"Tenant", "Note", 0, 1024},       {"Tenant", "Remarks", 0, 80},       {"Tenant", "Floor", 30, 16},
    {"Tenant", "Description", 30, 32}, {"Tenant", "ActionName", 5, 32},    {"Tenant", "ActivityCode", 0, 32},
    {"Captype", "Name", 0, 64},        {"Captype", "LinkTo", 0, 32},       {"Lease", "Name", 0, 64},
    {"Lease", "Freeholder", 0, 32},    {"Lease", "HeadRent", 15, 32},      {"Cost", "Name", 0, 64},
    {"Cost", "Action", 0, 32},
};

}  // namespace

// The longest text a field can hold, without the closing NUL: Date3 of Tenant has 16 bytes and
// gives 15. The answer is -1 for a name without an entry, such as the numeric Area1 of Tenant or
// an unknown table, so a caller has to test for it before using it as a length.
int RecordTextChars(const std::string& tableName, const std::string& fieldName) {
  // Built on the first call and only read afterwards; the language makes that first initialisation
  // happen once even with several threads.
  static const std::map<std::pair<std::string, std::string>, int> kChars = [] {
    std::map<std::pair<std::string, std::string>, int> chars;
    for (const TextField& t : kTextFields) {
      // For a numbered field the plain name gets no entry: Address1 of Property gives 47, Address
      // gives -1.
      if (t.count == 0) chars[{t.table, t.name}] = t.bytes - 1;
      for (int i = 1; i <= t.count; ++i) chars[{t.table, t.name + std::to_string(i)}] = t.bytes - 1;
    }
    return chars;
  }();
  const auto it = kChars.find({tableName, fieldName});
  return it == kChars.end() ? -1 : it->second;
}

// The reference stays valid until the program ends, as both the map and the empty list are static.
// Table names are compared with case, and an unknown one gives the empty list rather than an
// error.
const std::vector<std::string>& RecordFieldNames(const std::string& tableName) {
  static const std::map<std::string, std::vector<std::string>> kSchemas = {
      {"Property", PropertyFields()},
      {"Tenant", TenantFields()},
      {"Captype",
       {"Name", "CurrentRate", "ReversionaryRate", "ExcessRate", "ProjCurrentRate", "ProjReversionaryRate",
        "ProjExcessRate", "Type", "Flags", "VAT", "LinkTo"}},
      {"Lease", LeaseFields()},
      {"Cost", {"Name", "Amount", "DiscountRate", "StartDate", "EndDate", "Action", "Flags", "FutureValue", "Type"}},
  };
  static const std::vector<std::string> kNone;
  auto it = kSchemas.find(tableName);
  return it == kSchemas.end() ? kNone : it->second;
}

// Captures the record the table stands on and drops what was captured before. With an unknown
// tableName the capture is empty.
void TRecordValues::Read(PDataSet* table, const std::string& tableName) {
  m_values.clear();
  for (const std::string& name : RecordFieldNames(tableName)) {
    PField* f = table->FieldByName(name.c_str());
    // A field the table lacks is left out, so a capture can be shorter than the list of names.
    if (!f) continue;
    Value v;
    v.name = name;
    v.type = f->GetDataType();
    // Type 4 is read as text, type 3 as a floating-point number and any other as an integer; Write
    // has to use the same split. Text is kept as bytes, so it goes back without a conversion.
    if (v.type == 4)
      v.text = QByteArray(f->AsString());
    else if (v.type == 3)
      v.number = f->AsFloat();
    else
      v.integer = f->AsInteger();
    m_values.push_back(std::move(v));
  }
}

// Writes to the record the table stands on and calls neither Edit nor Post; that is left to the
// caller.
void TRecordValues::Write(PDataSet* table) const {
  for (const Value& v : m_values) {
    PField* f = table->FieldByName(v.name.c_str());
    // Fields are looked up by name, so a target that lacks one still gets the others.
    if (!f) continue;
    if (v.type == 4)
      f->SetAsString(v.text.constData());
    else if (v.type == 3)
      f->SetAsFloat(v.number);
    else
      f->SetAsInteger(v.integer);
  }
}

// An empty list means the captures are equal. Both should come from the same table, because entry
// i of one is compared with entry i of the other.
QStringList TRecordValues::Differences(const TRecordValues& a, const TRecordValues& b) {
  QStringList out;
  if (a.m_values.size() != b.m_values.size()) out << QStringLiteral("field count %1 <> %2").arg(a.m_values.size()).arg(b.m_values.size());
  // Goes only as far as the shorter capture. If one lacks a field in the middle, the pairs after
  // it are out of step and are reported as well, after the line about the field count.
  for (size_t i = 0; i < a.m_values.size() && i < b.m_values.size(); ++i) {
    const Value& x = a.m_values[i];
    const Value& y = b.m_values[i];
    // Numbers are compared exactly, without a tolerance, and a NaN is reported even against
    // another NaN.
    if (x.name != y.name || x.type != y.type || x.text != y.text || x.number != y.number || x.integer != y.integer) {
      // The line is labelled with the name from a, also when it is the names that differ.
      out << QStringLiteral("%1: [%2|%3|%4] <> [%5|%6|%7]")
                 .arg(QString::fromStdString(x.name), QString::fromLatin1(x.text))
                 .arg(x.number)
                 .arg(x.integer)
                 .arg(QString::fromLatin1(y.text))
                 .arg(y.number)
                 .arg(y.integer);
    }
  }
  return out;
}
