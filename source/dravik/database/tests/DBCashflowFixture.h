// Stored revisions for the database cash-flow tests, with figures that can
// be worked out by hand. Each valuation has one tenant paying a flat rent
// (no growth, no costs, lease to 2060), valued at a single yield with no
// purchase costs, so its gross value is rent / yield, and its DCF in yearly
// periods from 01/2020 has the rent in each of the first five periods and
// nothing in the sixth (the exit period 01/2025).
//
//   property      number  portfolio  rent    yield  value      stored Gross / Net / Rounded Net
//   Alpha House   A1      North      60,000  6%     1,000,000    990,000 / 980,000 / 975,000
//   Broken Yard   C3      North      (its stored file is no valuation)
//   Beta Works    B2      South      24,000  8%       300,000    310,000 / 305,000 / 300,000
//
// The stored figures differ from the values on purpose: a run that reads
// the stored figure and one that recalculates give different prices.

#ifndef DRAVIK_DATABASE_TESTS_DBCASHFLOWFIXTURE_H
#define DRAVIK_DATABASE_TESTS_DBCASHFLOWFIXTURE_H

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "../../../Kelvo/tests/ValFiles.h"
#include "../../tests/YearlyFlows.h"
#include "DBTestSupport.h"
#include "Kelvo.h"

namespace dbtest {

struct StoredValuation {
  const char* name;
  const char* number;
  const char* portfolio;
  const char* tenant;
  const char* tenantNumber;
  const char* rent;
  const char* yield;
  double gross, net, roundedNet;  // the stored results
  bool broken = false;            // the stored file is no valuation
  // How the stored file is kept: whole, cut inside its tenant record
  // (damaged), or with its last record as an older version wrote it,
  // shorter (whole).
  enum class Kept { kWhole, kCut, kOlder } kept = Kept::kWhole;
};

inline const std::vector<StoredValuation>& CashflowProperties() {
  static const std::vector<StoredValuation> v = {
      {"Alpha House", "A1", "North", "Shop", "1", "60000", "6", 990000, 980000, 975000},
      {"Beta Works", "B2", "South", "Unit", "2", "24000", "8", 310000, 305000, 300000},
      {"Broken Yard", "C3", "North", "", "", "", "", 0, 0, 0, true},
  };
  return v;
}

inline void SetText(PDataSet* t, std::initializer_list<std::pair<const char*, const char*>> fields) {
  for (const auto& [name, value] : fields) t->FieldByName(name)->SetAsString(value);
}

// The file bytes of the valuation described above.
inline QByteArray ValuationFile(const StoredValuation& s, const QString& folder) {
  if (s.broken) return QByteArray("not a valuation file");
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  SetText(p, {{"Name", s.name}, {"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}, {"GrowthMethod", "0"},
              {"SingleGrowthRate", "0"}, {"DCFQmonths", "(none)"}, {"DCFMonths", "0"}, {"DCFYears", "5"},
              {"DCFPeriod", "12"}, {"PurchasePrice", "500000"}, {"ExitMethod", "0"}, {"SalePrice", "700000"},
              {"SaleCosts", "0"}, {"DiscountRate", "8"}, {"CapMethod", "1"}, {"SingleYield", s.yield}});
  p->Post();
  PDataSet* c = k.CaptypeTable();
  c->Insert();
  SetText(c, {{"Name", "Retail"}, {"CurrentRate", s.yield}, {"ReversionaryRate", s.yield}, {"ExcessRate", s.yield}});
  c->Post();
  PDataSet* t = k.TenantTable();
  t->Insert();
  SetText(t, {{"Name", s.tenant}, {"Number", s.tenantNumber}, {"CurrentRent", s.rent}, {"TotERV", s.rent},
              {"Gearing", "100"}, {"Frequency", "5"}, {"Date1", "01/01/2020"}, {"Amount1", s.rent},
              {"LeaseExpiryDate", "31/12/2060"}, {"ActionName1", "Retail"}, {"ActionPerc1", "100"}});
  t->Post();
  const QString path = folder + "/fixture.val";
  EXPECT_TRUE(k.SaveToFile(path));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  QFile::remove(path);
  if (s.kept == StoredValuation::Kept::kCut) return valfiles::CutInside(bytes, 1);
  if (s.kept == StoredValuation::Kept::kOlder) return valfiles::OlderLastChunk(bytes);
  return bytes;
}

// Stores each valuation as the active revision 1 of a new property.
inline void StoreRevisions(TMainData& d, const std::vector<StoredValuation>& list) {
  QTemporaryDir dir;
  TzrTable& props = d.PropertyData().Table;
  TzrTable& vals = d.ValuationData().Table;
  TzrTable& blobs = d.ValuationData().BlobTable;
  for (const StoredValuation& s : list) {
    const QByteArray bytes = ValuationFile(s, dir.path());
    blobs.Append();
    blobs.FieldByName("Data").SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    blobs.Post();
    const int64_t dataID = blobs.FieldByName("ID").AsInteger();
    props.Append();
    props.FieldByName("Name").SetAsString(s.name);
    props.FieldByName("Number").SetAsString(s.number);
    props.FieldByName("Portfolio").SetAsString(s.portfolio);
    props.FieldByName("Revision").SetAsInteger(1);
    props.FieldByName("ActiveRevision").SetAsInteger(1);
    props.Post();
    const int64_t propertyID = props.FieldByName("ID").AsInteger();
    vals.Append();
    vals.FieldByName("PropertyID").SetAsInteger(propertyID);
    vals.FieldByName("Revision").SetAsInteger(1);
    vals.FieldByName("ValuationDataID").SetAsInteger(dataID);
    vals.FieldByName("Gross").SetAsFloat(s.gross);
    vals.FieldByName("Net").SetAsFloat(s.net);
    vals.FieldByName("RoundedNet").SetAsFloat(s.roundedNet);
    vals.Post();
  }
}

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBCASHFLOWFIXTURE_H
