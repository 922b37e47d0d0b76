// The property browser's fixture database: eight properties whose names,
// numbers and classifications hold the pattern characters "%", "_" and a
// quote, with their revisions written straight into TValuation.

#ifndef DRAVIK_DATABASE_TESTS_DBBROWSERFIXTURE_H
#define DRAVIK_DATABASE_TESTS_DBBROWSERFIXTURE_H

#include <QTableView>
#include <QTest>
#include <vector>

#include "DBDialogSupport.h"
#include "DBTestSupport.h"

namespace dbtest {

struct FixtureProperty {
  const char* name;
  const char* number;
  const char* portfolio;
  const char* region;
  const char* sector;
  const char* fund;
  int revisions;  // numbered 0 .. revisions-1, the last one active
};

// In ID order (1 to 8).
inline const std::vector<FixtureProperty>& FixtureProperties() {
  static const std::vector<FixtureProperty> kRows = {
      {"Mill House", "M-10", "North Estates", "Yorkshire", "Retail", "Alpha", 2},
      {"mill lane", "M-2", "north shore", "Humber", "Office", "Beta", 1},
      {"50% Arcade", "A_1", "50% Trust", "Yorkshire", "Retail", "Alpha", 1},
      {"500 Court", "A21", "500 Club", "London", "Office", "Gamma", 1},
      {"A_B Wharf", "B-7", "A_B Holdings", "London", "Industrial", "Beta", 1},
      {"AxB Wharf", "B-7", "AxB Holdings", "Humber", "Industrial", "Gamma", 1},
      {"O'Brien's Yard", "C-9", " O'Brien Estates ", "Ulster", "Retail", "Delta", 3},
      {"Quay", "D-1", "", "", "", "", 0},
  };
  return kRows;
}

// Appends a revision row; answers its ID. TValuation must be open.
inline int AddRevision(TMainData& d, int propertyID, int revision, double gross) {
  TzrTable& v = d.ValuationData().Table;
  v.Append();
  v.FieldByName("PropertyID").SetAsInteger(propertyID);
  v.FieldByName("Revision").SetAsInteger(revision);
  v.FieldByName("User").SetAsString("ADMIN");
  v.FieldByName("Priority").SetAsInteger(3);
  db::SetDateTime(v.FieldByName("ModifiedDate"),
                  db::ToDays(QDateTime(QDate(2026, 3, 1 + revision), QTime())));
  db::SetDateTime(v.FieldByName("ValuationDate"),
                  db::ToDays(QDateTime(QDate(2025, 12, 25), QTime())));
  v.FieldByName("Gross").SetAsFloat(gross);
  v.FieldByName("Net").SetAsFloat(gross * 0.95);
  v.FieldByName("RoundedNet").SetAsFloat(gross * 0.95);
  v.FieldByName("EquivalentYield").SetAsFloat(6.25);
  v.Post();
  return int(v.FieldByName("ID").AsInteger());
}

// Appends the fixture's properties and revisions.
inline void AddFixture(TMainData& d) {
  TzrTable& p = d.PropertyData().Table;
  for (const FixtureProperty& f : FixtureProperties()) {
    p.Append();
    p.FieldByName("Name").SetAsString(f.name);
    p.FieldByName("Number").SetAsString(f.number);
    p.FieldByName("Portfolio").SetAsString(f.portfolio);
    p.FieldByName("Region").SetAsString(f.region);
    p.FieldByName("Sector").SetAsString(f.sector);
    p.FieldByName("Fund").SetAsString(f.fund);
    p.FieldByName("Revision").SetAsInteger(f.revisions > 0 ? f.revisions - 1 : 0);
    p.FieldByName("ActiveRevision").SetAsInteger(f.revisions > 0 ? f.revisions - 1 : 0);
    p.Post();
    const int id = int(p.FieldByName("ID").AsInteger());
    for (int r = 0; r < f.revisions; ++r) AddRevision(d, id, r, 1000000.0 * id + 1000.0 * r);
  }
}

// Column `column` of a grid as shown.
inline QStringList GridColumn(const QTableView* view, int column = 0) {
  QStringList out;
  for (int r = 0; r < view->model()->rowCount(); ++r)
    out << view->model()->index(r, column).data().toString();
  return out;
}

// A click on the row of a grid, as the user makes it.
inline void ClickRow(QTableView* view, int row) {
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(row, 0)).center());
}

// Replaces an edit's text by typing.
inline void TypeInto(QWidget* edit, const QString& text) {
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Backspace);
  KeyClicks(edit, text);
}

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBBROWSERFIXTURE_H
