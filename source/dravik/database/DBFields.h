// Field values of the database datasets as the program's forms and data
// modules use them: texts converted between the engine's Windows-1252 and
// QString at this one boundary, date-times as day counts from 30 December
// 1899 (the engine stores milliseconds on a day count from 1 January 1),
// and the column and index definitions of the application tables.
//
// An empty (null) field reads as "", 0 or false. Not thread-safe: datasets
// are used on the UI thread.

#ifndef DRAVIK_DATABASE_DBFIELDS_H
#define DRAVIK_DATABASE_DBFIELDS_H

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "ZandrelClient.h"

class TzrDatabase;
class TzrQuery;
class TzrTable;

namespace db {

// The wall clock of the data modules (tests give their own).
using TClock = std::function<QDateTime()>;
TClock SystemClock();

// Engine text <-> QString (characters outside Windows-1252 become '?').
std::string ToEngine(const QString& text);
QString FromEngine(const std::string& text);
// The engine's own text of a database error (its whole message when it
// has none).
QString ErrorText(const EzrDatabaseError& error);

// What the user is told when a text to be stored holds characters the
// database's code page cannot hold: "<caption> holds characters the
// database cannot store: Ł (U+0141), ź (U+017A)."; "" when it all fits.
// Such a text is refused, never stored with '?' in their place.
QString CodePageRefusal(const QString& caption, const QString& text);

QString Text(const TField& field);
void SetText(TField& field, const QString& text);
// The field of that name as text; raises "Field '<name>' not found".
QString Text(const TDataSet& dataSet, const char* name);

// Date-times: days since 30 December 1899 with the time as the fraction
// (0 for an empty field).
double DateTime(const TField& field);
void SetDateTime(TField& field, double days);
double ToDays(const QDateTime& when);
QDateTime FromDays(double days);

// The column types of the application tables.
enum class Column { AutoInc, Integer, String, DateTime, Float, Boolean, Blob, Memo };
// Appends a column (not required) to the table's definitions; size counts
// the characters of a String.
void AddColumn(TzrTable& table, const char* name, Column type, int size = 0);
// Sets a table component's name, database and table name.
void Bind(TzrTable& table, TzrDatabase& database, const char* tableName);
// Sets a query component's name, database and SQL text.
void Bind(TzrQuery& query, TzrDatabase& database, const char* name, const std::string& sql);
// Clears a table component's column and index definitions.
void ClearDefinitions(TzrTable& table);
// Creates the table from its definitions when it does not exist; an
// existing table is left as it is.
void EnsureTable(TzrTable& table);
// Rewrites an existing (closed) table to the table component's definitions,
// every row kept, the columns it has now taken over by name; waits for the engine's task
// and raises its failure.
void RestructureTable(TzrTable& table);

// Appends the index named after its one column: "ID" primary and unique,
// every other one plain (ascending, case-sensitive, duplicates allowed).
void AddIndex(TzrTable& table, const char* column);

}  // namespace db

#endif  // DRAVIK_DATABASE_DBFIELDS_H
