/*
 * Keeps the drop-down lists as rows of one table, told apart by Name, and offers them in two ways:
 * an open query per list, or a copy of the values in memory. A list's position in ListNames is the
 * key to its query, its source and its kept values. AddLookupValue writes to the table only, so
 * callers must follow it with RefreshLists for the queries or ReadListValues for the copy.
 */
#include "DBLookupDat.h"

const QStringList& TLookupData::ListNames() {
  // The order and the count matter: the arrays indexed by it hold nine entries, so a tenth name
  // needs them enlarged too.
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
  // The rows of the nine lists, ordered by Value as each list query orders
  // its own: split by name on the client, each list keeps that order.
  QString names;
  // Gives 'Portfolio', 'Sector' and so on; the names hold no quotes, so none are escaped.
  for (const QString& list : ListNames()) names += (names.isEmpty() ? "'" : ", '") + list + "'";
  db::Bind(m_allLists, database, "AllLists",
           "SELECT Name, Value FROM TLookup WHERE Name IN (" + names.toStdString() + ") ORDER BY Value");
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
  // Parameters go by their place in the SQL: 0 is :Name, 1 is :Value.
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

void TLookupData::ReadListValues() {
  std::array<QStringList, 9> values;
  m_allLists.Close();
  m_allLists.Open();
  // Read in batches of records, not a record at a time.
  if (!m_allLists.IsEmpty())
    m_allLists.ReadRecords([&](std::span<const uint8_t>) {
      // The match is case-sensitive, so a row named "sector" gives -1 and is left out.
      const int i = ListNames().indexOf(db::Text(m_allLists, "Name"));
      if (i >= 0) values[size_t(i)] << db::Text(m_allLists, "Value");
    });
  m_allLists.Close();
  // Replaced only once the whole read is done; if it throws, the earlier values stay.
  m_values = std::move(values);
  for (TzrQuery& q : Lists) q.Close();
}

QStringList TLookupData::ListValues(const QString& listName) const {
  const int i = ListNames().indexOf(listName);
  return i < 0 ? QStringList() : m_values[size_t(i)];
}

TzrQuery* TLookupData::ListQuery(const QString& listName) {
  const int i = ListNames().indexOf(listName);
  return i < 0 ? nullptr : &Lists[i];
}

TDataSource* TLookupData::ListSource(const QString& listName) {
  const int i = ListNames().indexOf(listName);
  return i < 0 ? nullptr : &ListSources[i];
}
