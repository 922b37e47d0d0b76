#include "DBCheckDat.h"

#include "DBFields.h"
#include "DBGuards.h"

TCheckData::TCheckData(TzrDatabase& database) : m_database(database) {
  db::Bind(PropertyTable, database, "TProperty");
  db::Bind(Revisions, database, "Revisions",
           "SELECT DISTINCT PropertyID, Revision FROM\n"
           "TValuation WHERE TValuation.PropertyID=:PropertyID ORDER BY TValuation.Revision DESC");
}

template <class Update>
void TCheckData::Walk(Update update) {
  PropertyTable.Open();
  // Closed again however the walk ends.
  struct Closer {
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
  Walk([this] {
    Revisions.Close();
    Revisions.ParamByName("PropertyID").SetValue(PropertyTable.FieldByName("ID").AsInteger());
    Revisions.Open();
    const int64_t highest = Revisions.IsEmpty() ? 0 : Revisions.FieldByName("Revision").AsInteger();
    Revisions.Close();
    PropertyTable.FieldByName("Revision").SetAsInteger(highest);
  });
}

void TCheckData::ResetActiveRevisions() {
  Walk([this] {
    PropertyTable.FieldByName("ActiveRevision")
        .SetAsInteger(PropertyTable.FieldByName("Revision").AsInteger());
  });
}
