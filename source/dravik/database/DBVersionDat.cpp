/*
 * Keeps the record of schema versions and decides whether the program may go on with a database.
 * CheckVersion compares the highest stored version with CurrentVersion and either accepts, stamps
 * an empty table, offers the upgrade or refuses with a message. It changes no other table itself;
 * that work belongs to the `upgrade` callback.
 */
#include "DBVersionDat.h"

#include "Prompter.h"

TVersionData::TVersionData(TzrDatabase& database, db::TClock clock) : m_clock(std::move(clock)) {
  db::Bind(Table, database, "TVersion");
  // The descending order puts the highest version in the first row, the only one that is read.
  db::Bind(VersionQuery, database, "VersionQuery", "select * from TVersion order by Version desc");
  CurrentVersion = kSchemaVersion;
  DefineTable();
}

void TVersionData::DefineTable() {
  db::ClearDefinitions(Table);
  db::AddColumn(Table, "Version", db::Column::Integer);
  db::AddColumn(Table, "UpgradedDate", db::Column::DateTime);
  db::AddIndex(Table, "Version");
}

void TVersionData::EnsureTable() { db::EnsureTable(Table); }

int TVersionData::StoredVersion() {
  VersionQuery.Close();
  VersionQuery.Open();
  const int version = VersionQuery.IsEmpty() ? 0 : int(VersionQuery.FieldByName("Version").AsInteger());
  VersionQuery.Close();
  return version;
}

bool TVersionData::CheckVersion(const std::function<bool()>& upgrade, const std::function<bool()>& authorise) {
  VersionQuery.Close();
  VersionQuery.Open();
  // An empty table counts as a new database, so it is stamped with the current version and no
  // upgrade is offered.
  if (VersionQuery.IsEmpty()) {
    VersionQuery.Close();
    AddVersionRow();
    return true;
  }
  const int stored = int(VersionQuery.FieldByName("Version").AsInteger());
  // Closed before any message or upgrade, so this query holds no cursor on TVersion while they
  // run.
  VersionQuery.Close();
  if (CurrentVersion < stored) {
    Prompt().Message(MsgKind::Error, QString(),
                     "Kelvo Tessivar is out of date. Please upgrade to a newer version to use this database (" +
                         QString::number(stored) + ").");
    return false;
  }
  // Only the step from 1 to 2 can be offered. The conditions are tested left to right with
  // `authorise` last, so nobody is asked to log in when no upgrade could follow.
  if (CurrentVersion > stored) {
    // Only an administrator is asked; anyone else is told as when the
    // upgrade is declined.
    if (stored == 1 && CurrentVersion == 2 && upgrade && (!authorise || authorise())) {
      if (Prompt().Question(QStringLiteral("This database was made by an earlier version of Kelvo Tessivar. "
                                           "Upgrade it now? Earlier versions will no longer open it."),
                            false, Ask::Destructive) == Answer::Yes)
        return upgrade();
    }
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("Database must be upgraded."));
    return false;
  }
  return true;
}

void TVersionData::AddVersionRow() {
  Table.Open();
  AppendVersionRow();
  Table.Close();
}

void TVersionData::AppendVersionRow() {
  // Earlier rows stay: after an upgrade from 1 the table holds 1 and 2, and the descending query
  // reads 2.
  Table.Append();
  Table.FieldByName("Version").SetAsInteger(CurrentVersion);
  db::SetDateTime(Table.FieldByName("UpgradedDate"), db::ToDays(m_clock()));
  Table.Post();
}
