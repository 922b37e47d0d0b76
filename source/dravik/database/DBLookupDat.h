// TLookupData: the lookup lists table TLookup (ID, Name String(32), Value
// String(128) since schema version 2) with the pair query, the nine list
// queries that the drop-down lists of the property editors read, and the
// values of all nine read at once for the property browser.

#ifndef DRAVIK_DATABASE_DBLOOKUPDAT_H
#define DRAVIK_DATABASE_DBLOOKUPDAT_H

#include <QString>
#include <QStringList>
#include <array>
#include <memory>

#include "DBFields.h"
#include "ZandrelClient.h"

class TLookupData final {
 public:
  // The lists, in the order of their queries.
  static const QStringList& ListNames();

  explicit TLookupData(TzrDatabase& database);
  TLookupData(const TLookupData&) = delete;
  TLookupData& operator=(const TLookupData&) = delete;

  void DefineTable();
  void EnsureTable();
  // Stores the trimmed value in the list unless it is empty or already
  // there (exact comparison). TLookup must be open; runs inside the caller's
  // transaction when there is one. True when a row was added.
  bool AddLookupValue(const QString& listName, const QString& value);
  // Closes and reopens the nine list queries.
  void RefreshLists();
  // Reads the values of all nine lists with one query and keeps them for
  // ListValues: each list as its own list query gives it (its rows by
  // Value, in the same order). The nine list queries are closed, so that
  // their next user reads them afresh.
  void ReadListValues();
  // The values of a list as ReadListValues last read them (empty before
  // the first read, and for a name that is no list).
  QStringList ListValues(const QString& listName) const;
  // The list query of a list name (as ListNames gives it); null for others.
  TzrQuery* ListQuery(const QString& listName);
  TDataSource* ListSource(const QString& listName);

  TzrTable Table;
  TDataSource DataSource;
  TzrQuery Query;  // the pair query
  // Portfolio, Sector, Region, Fund, Other, Type (QType), ITPNo, SubRegion,
  // SubSector.
  std::array<TzrQuery, 9> Lists;
  std::array<TDataSource, 9> ListSources;

 private:
  TzrQuery m_allLists;  // every list's rows, for ReadListValues
  std::array<QStringList, 9> m_values;
};

#endif  // DRAVIK_DATABASE_DBLOOKUPDAT_H
