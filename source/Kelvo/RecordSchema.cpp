#include "RecordSchema.h"

#include "KelvoDLL.h"

#include <map>

namespace {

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
  for (int i = 1; i <= 15; ++i) {
    f.push_back("HeadDate" + std::to_string(i));
    f.push_back("HeadRent" + std::to_string(i));
  }
  return f;
}

}  // namespace

const std::vector<std::string>& RecordFieldNames(const std::string& tableName) {
  static const std::map<std::string, std::vector<std::string>> kSchemas = {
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

void TRecordValues::Read(PDataSet* table, const std::string& tableName) {
  m_values.clear();
  for (const std::string& name : RecordFieldNames(tableName)) {
    PField* f = table->FieldByName(name.c_str());
    if (!f) continue;
    Value v;
    v.name = name;
    v.type = f->GetDataType();
    if (v.type == 4)
      v.text = QByteArray(f->AsString());
    else if (v.type == 3)
      v.number = f->AsFloat();
    else
      v.integer = f->AsInteger();
    m_values.push_back(std::move(v));
  }
}

void TRecordValues::Write(PDataSet* table) const {
  for (const Value& v : m_values) {
    PField* f = table->FieldByName(v.name.c_str());
    if (!f) continue;
    if (v.type == 4)
      f->SetAsString(v.text.constData());
    else if (v.type == 3)
      f->SetAsFloat(v.number);
    else
      f->SetAsInteger(v.integer);
  }
}

QStringList TRecordValues::Differences(const TRecordValues& a, const TRecordValues& b) {
  QStringList out;
  if (a.m_values.size() != b.m_values.size()) out << QStringLiteral("field count %1 <> %2").arg(a.m_values.size()).arg(b.m_values.size());
  for (size_t i = 0; i < a.m_values.size() && i < b.m_values.size(); ++i) {
    const Value& x = a.m_values[i];
    const Value& y = b.m_values[i];
    if (x.name != y.name || x.type != y.type || x.text != y.text || x.number != y.number || x.integer != y.integer) {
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
