/*
 * Each repair hands Walk a small function that sets one field of the current row, and Walk puts
 * Edit and Post around it and commits once at the end. CheckRevisions fills its map before the
 * walk starts. ResetActiveRevisions copies whatever Revision holds, so it takes corrected numbers
 * only when run after CheckRevisions.
 */
#include "DBCheckDat.h"

#include "DBFields.h"
#include "DBGuards.h"

TCheckData::TCheckData(TzrDatabase& database) : m_database(database) {
  db::Bind(PropertyTable, database, "TProperty");
  db::Bind(Highest, database, "Highest",
           "SELECT PropertyID, MAX(Revision) AS Highest FROM TValuation GROUP BY PropertyID");
}

template <class Update>
void TCheckData::Walk(Update update) {
  PropertyTable.Open();
  // Closed again however the walk ends.
  struct Closer {
    // Declared before the transaction and so destroyed after it: the table is still open when the
    // transaction ends.
    TzrTable& table;
    ~Closer() { table.Close(); }
  } closer{PropertyTable};
  if (PropertyTable.IsEmpty()) return;
  if (OnStart) OnStart(int(PropertyTable.GetRecordCount()));
  TTransaction transaction(m_database, {&PropertyTable});
  int done = 0;
  for (PropertyTable.First(); !PropertyTable.Eof(); PropertyTable.Next()) {
    PropertyTable.Edit();
    update();
    PropertyTable.Post();
    if (OnProgress) OnProgress(++done);
  }
  transaction.Commit();
}

void TCheckData::CheckRevisions() {
  std::unordered_map<int64_t, int64_t> highest;  // property ID -> highest revision
  Highest.Close();
  Highest.Open();
  for (Highest.First(); !Highest.Eof(); Highest.Next())
    highest[Highest.FieldByName("PropertyID").AsInteger()] = Highest.FieldByName("Highest").AsInteger();
  Highest.Close();
  Walk([this, &highest] {
    const auto it = highest.find(PropertyTable.FieldByName("ID").AsInteger());
    // With revisions 1 and 3 left of four, Revision becomes 3.
    PropertyTable.FieldByName("Revision").SetAsInteger(it == highest.end() ? 0 : it->second);
  });
}

void TCheckData::ResetActiveRevisions() {
  Walk([this] {
    PropertyTable.FieldByName("ActiveRevision")
        .SetAsInteger(PropertyTable.FieldByName("Revision").AsInteger());
  });
}
