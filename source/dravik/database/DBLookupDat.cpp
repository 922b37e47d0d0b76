#include "DBLookupDat.h"

const QStringList& TLookupData::ListNames() {
  static const QStringList kNames = {"Portfolio", "Sector", "Region",    "Fund",     "Other",
                                     "Type",      "ITPNo",  "SubRegion", "SubSector"};
  return kNames;
}

TLookupData::TLookupData(TzrDatabase& database) {
  db::Bind(Table, database, "TLookup");
  DataSource.SetDataSet(&Table);
  db::Bind(Query, database, "Query", "SELECT * FROM TLookup WHERE Name= :Name AND Value=:Value");
  for (int i = 0; i < ListNames().size(); ++i) {
    const QString& list = ListNames()[i];
    Lists[i].SetName(list == "Type" ? "QType" : db::ToEngine(list));
    Lists[i].SetDatabase(&database);
    Lists[i].SetSQL("SELECT * FROM TLookup WHERE Name = '" + db::ToEngine(list) + "' ORDER BY Value");
    ListSources[i].Name = db::ToEngine(list) + "Source";
    ListSources[i].SetDataSet(&Lists[i]);
  }
  DefineTable();
}

void TLookupData::DefineTable() {
  db::ClearDefinitions(Table);
  db::AddColumn(Table, "ID", db::Column::AutoInc);
  db::AddColumn(Table, "Name", db::Column::String, 32);
  db::AddColumn(Table, "Value", db::Column::String, 128);
  db::AddIndex(Table, "ID");
  db::AddIndex(Table, "Name");
}

void TLookupData::EnsureTable() { db::EnsureTable(Table); }

bool TLookupData::AddLookupValue(const QString& listName, const QString& value) {
  const QString v = value.trimmed();
  if (v.isEmpty()) return false;
  Query.Close();
  Query.Params()[0].SetValue(db::ToEngine(listName));
  Query.Params()[1].SetValue(db::ToEngine(v));
  Query.Open();
  const bool present = !Query.IsEmpty();
  Query.Close();
  if (present) return false;
  Table.Append();
  db::SetText(Table.FieldByName("Name"), listName);
  db::SetText(Table.FieldByName("Value"), v);
  Table.Post();
  return true;
}

void TLookupData::RefreshLists() {
  for (TzrQuery& q : Lists) {
    q.Close();
    q.Open();
  }
}

TzrQuery* TLookupData::ListQuery(const QString& listName) {
  const int i = ListNames().indexOf(listName);
  return i < 0 ? nullptr : &Lists[i];
}

TDataSource* TLookupData::ListSource(const QString& listName) {
  const int i = ListNames().indexOf(listName);
  return i < 0 ? nullptr : &ListSources[i];
}
