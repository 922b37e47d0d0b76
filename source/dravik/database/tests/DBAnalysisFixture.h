// The analysis tests' database: six properties whose active revisions carry
// stored results chosen by hand, and the valuation file one of them keeps.
//
//   property      Portfolio Region  Sector     Fund active  Gross      Net        RoundedNet TotalCurrent TotalERV
//   Abbey Mill    North     Leeds   Retail     A    1       500,000    480,000    475,000    30,000       35,000
//   Bridge Works  South     Bristol Office     A    0     1,200,000  1,150,000  1,150,000    80,000       90,000
//   Castle Yard   North     ""      Retail     B    0       300,000    290,000    290,000    20,000       25,000
//   Dock Street   "  "      Bristol Industrial B    0       200,000    150,000    150,000    15,000       10,000
//   Eden House    South     Leeds   Office     A    2 (no such revision; its revision 0 holds 7,000,000)
//   O'Hara Court  East      Leeds   Retail     B    0       100,000     90,000     90,000     6,000        7,000
//
// Abbey Mill's revision 0 (Gross 999) is not the active one. Abbey Mill's
// active revision points at a stored valuation file (one tenant at 60,000 a
// year for ever at 6%: gross 1,000,000); Bridge Works' at a blob row that
// does not exist; the others at none.

#ifndef DRAVIK_DATABASE_TESTS_DBANALYSISFIXTURE_H
#define DRAVIK_DATABASE_TESTS_DBANALYSISFIXTURE_H

#include <QFile>
#include <QTemporaryDir>

#include "../../../Kelvo/tests/ValFiles.h"
#include "../../output/tests/ValuationBuilder.h"
#include "DBTestSupport.h"

namespace dbtest {

struct AnalysisRevision {
  int revision;
  double gross, net, roundedNet, current, erv;
};

struct AnalysisProperty {
  const char* name;
  const char *portfolio, *region, *sector, *fund;
  int activeRevision;
  std::vector<AnalysisRevision> revisions;
};

inline const std::vector<AnalysisProperty>& AnalysisProperties() {
  static const std::vector<AnalysisProperty> k = {
      {"Abbey Mill", "North", "Leeds", "Retail", "A", 1,
       {{0, 999, 999, 999, 1, 1}, {1, 500000, 480000, 475000, 30000, 35000}}},
      {"Bridge Works", "South", "Bristol", "Office", "A", 0, {{0, 1200000, 1150000, 1150000, 80000, 90000}}},
      {"Castle Yard", "North", "", "Retail", "B", 0, {{0, 300000, 290000, 290000, 20000, 25000}}},
      {"Dock Street", "  ", "Bristol", "Industrial", "B", 0, {{0, 200000, 150000, 150000, 15000, 10000}}},
      {"Eden House", "South", "Leeds", "Office", "A", 2, {{0, 7000000, 7000000, 7000000, 1, 1}}},
      {"O'Hara Court", "East", "Leeds", "Retail", "B", 0, {{0, 100000, 90000, 90000, 6000, 7000}}},
  };
  return k;
}

// The bytes of the stored valuation: one tenant at 60,000 a year for ever,
// capitalised at 6% (60,000 / 0.06 = 1,000,000).
inline QByteArray StoredValuationBytes() {
  QTemporaryDir dir;
  TKelvo k;
  valfiles::Build(k,
                  {{"Name", "Abbey Mill"}, {"Number", "AM-1"}, {"GrowthMethod", "0"}, {"SingleGrowthRate", "0"},
                   {"DCFQmonths", "(none)"}, {"DCFMonths", "0"}, {"CapMethod", "1"}, {"SingleYield", "6"}},
                  {{{"Name", "Mill tenant"}, {"CurrentRent", "60000"}, {"TotERV", "60000"}, {"Gearing", "100"},
                    {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"LeaseExpiryDate", "31/12/2060"},
                    {"ActionName1", "Retail"}, {"ActionPerc1", "100"}}});
  AddRecord(k.CaptypeTable(), {{"Name", "Retail"}, {"CurrentRate", "6"}, {"ReversionaryRate", "6"}, {"ExcessRate", "6"}});
  const QString path = dir.filePath("stored.val");
  EXPECT_TRUE(k.SaveToFile(path));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Fills the open tables with the properties above.
inline void FillAnalysisDatabase(TMainData& d) {
  TzrTable& blobs = d.ValuationData().BlobTable;
  blobs.Append();
  const QByteArray bytes = StoredValuationBytes();
  d.ValuationData().BlobTableData().SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
  blobs.Post();
  const int64_t storedID = blobs.FieldByName("ID").AsInteger();

  TzrTable& p = d.PropertyData().Table;
  TzrTable& v = d.ValuationData().Table;
  for (const AnalysisProperty& a : AnalysisProperties()) {
    p.Append();
    db::SetText(p.FieldByName("Name"), QString::fromUtf8(a.name));
    db::SetText(p.FieldByName("Number"), QString::fromUtf8(a.name).left(2).toUpper() + "-1");
    db::SetText(p.FieldByName("Portfolio"), a.portfolio);
    db::SetText(p.FieldByName("Region"), a.region);
    db::SetText(p.FieldByName("Sector"), a.sector);
    db::SetText(p.FieldByName("Fund"), a.fund);
    p.FieldByName("ActiveRevision").SetAsInteger(a.activeRevision);
    p.FieldByName("Revision").SetAsInteger(int(a.revisions.size()) - 1);
    p.Post();
    const int64_t propertyID = p.FieldByName("ID").AsInteger();
    for (const AnalysisRevision& r : a.revisions) {
      v.Append();
      v.FieldByName("PropertyID").SetAsInteger(propertyID);
      v.FieldByName("Revision").SetAsInteger(r.revision);
      v.FieldByName("Priority").SetAsInteger(1);
      v.FieldByName("Tenure").SetAsInteger(1);
      db::SetDateTime(v.FieldByName("ValuationDate"), db::ToDays(QDateTime(QDate(2024, 3, 31), QTime(0, 0))));
      v.FieldByName("Gross").SetAsFloat(r.gross);
      v.FieldByName("Net").SetAsFloat(r.net);
      v.FieldByName("RoundedNet").SetAsFloat(r.roundedNet);
      v.FieldByName("TotalCurrent").SetAsFloat(r.current);
      v.FieldByName("TotalERV").SetAsFloat(r.erv);
      v.FieldByName("GrossInitialYield").SetAsFloat(r.current / r.gross * 100);
      v.FieldByName("GrossRevYield").SetAsFloat(r.erv / r.gross * 100);
      v.FieldByName("EquivalentYield").SetAsFloat(6.5);
      v.FieldByName("NPV").SetAsFloat(r.gross / 10);
      v.FieldByName("IRR").SetAsFloat(7.25);
      const bool active = r.revision == a.activeRevision;
      if (active && QString(a.name) == "Abbey Mill") v.FieldByName("ValuationDataID").SetAsInteger(storedID);
      if (active && QString(a.name) == "Bridge Works") v.FieldByName("ValuationDataID").SetAsInteger(storedID + 999);
      v.Post();
    }
  }
}

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBANALYSISFIXTURE_H
