// The text dumps of the older portfolio database (Halvern) and the checks
// both imports into the database share.
//
// The user exports the older database with that product's own tools
// (Quellmar, then "dbexp -n -s <separator> tavk1") on Windows and chooses the
// folder holding the four dumps and the valuation files they name:
//
//   property.txt   one TProperty row per line
//   valuatio.txt   one TValuation row per line
//   rights_r.txt   one TUserGroup row per line
//   user_rec.txt   one TUser row per line
//
// A dump is text read as the CSV import reads it (UTF-8 with or without the
// byte-order mark, otherwise Windows-1252; lines ending at LF, CR LF or a
// lone CR; empty lines are skipped), one record per line, fields split at
// the separator character and addressed by their zero-based position, no
// header and no quoting. The export writes every field of every record, so
// all lines of a dump have the same field count. Whole numbers are decimal
// (blanks around them allowed); amounts are decimal numbers with a "."
// whatever the process locale, a field that is not one reading as 0.
//
// Everything is read and checked before anything is written: a line with
// more or fewer fields than its dump's others, a whole number that is not
// one, a group's priority outside 0 to 2 (1 to 3 here), a property ID
// given twice, a valuation row of a property that
// property.txt does not give or of a revision given twice, a text that its
// column cannot hold whole (a NUL in it, or too long), two user names equal
// in upper case, or a valuation file that is not a plain name of a file in
// the chosen folder or not a whole valuation refuses the dumps, with the
// file and line in the reason.

#ifndef DRAVIK_DATABASE_DBIMPORTDUMPS_H
#define DRAVIK_DATABASE_DBIMPORTDUMPS_H

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

class TKelvo;
class TMainData;

namespace dbimport {

// The four dumps, in the order the import reads them.
const QStringList& DumpNames();
// The first data file of the older database.
inline constexpr const char* kDatabaseFile = "tavk1.zd0";

struct PropertyRow {
  int line = 0;  // in the dump, from 1
  int id = 0;  // as given; 0 in the dump gets a new one (see ReadDumps)
  QString name;
  QString number;
  int revision = 0;
  std::array<QString, 4> address;
  QString postcode;
  // Trimmed, in the order of ListColumns().
  std::array<QString, 9> lists;

  // Portfolio, Sector, Region, Other, Fund, ITPNo, Type, SubRegion,
  // SubSector: the order of the dump's positions 11 to 19.
  static const QStringList& ListColumns();
};

struct ValuationRow {
  int line = 0;  // in the dump, from 1
  QString file;  // plain name of the valuation file in the chosen folder
  int propertyID = 0;
  int revision = 0;
  double modifiedDate = 0;   // days since 30 December 1899; 0: none
  double valuationDate = 0;  // days since 30 December 1899; 0: none
  int priority = 0;          // the dump's value + 1
  QString user;
  // In the order of ResultColumns().
  std::array<double, 14> results{};

  // Gross ... TotalERV: the TValuation columns of the dump's positions 46
  // to 59.
  static const QStringList& ResultColumns();
};

struct GroupRow {
  int line = 0;  // in the dump, from 1
  QString name;
  int deletePriority = 0;  // the dump's value + 1
  int savePriority = 0;    // the dump's value + 1
};

struct UserRow {
  int line = 0;   // in the dump, from 1
  QString user;   // upper-cased
  QString group;  // the group's name as the dump gives it
  QString name;
  QString password;  // lower-cased; empty: none
};

struct Dumps {
  std::vector<PropertyRow> properties;
  std::vector<ValuationRow> valuations;
  std::vector<GroupRow> groups;
  std::vector<UserRow> users;
  // The largest property ID once every row has one: the next property
  // created continues above it.
  int highestPropertyID = 0;
  // Values read otherwise than the dump writes them, each naming the dump,
  // the line, the valuation's property and file, the field and its text:
  // an amount that is no number (read as 0), a date the calendar does not
  // have or a modification time not after 1970 (read as none).
  QStringList notes;
};

// The split lines of the four dumps, as read; an empty line is an empty
// list.
struct RawDumps {
  std::array<std::vector<QStringList>, 4> lines;  // in the order of DumpNames()
  QChar separator = QLatin1Char('|');             // the fields' separator
};

// The day of a yyyymmdd date as both imports store it: invalid for 0 and
// below, and for a day the calendar does not have (20240231 is no date, not
// 29 February).
QDate CalendarDate(qint64 yyyymmdd);

// The dumps missing from `folder` (names as DumpNames() gives them).
QStringList MissingDumps(const QString& folder);

// Reads the four dumps of `folder`, with the line ends and encodings of the
// CSV import (csv::ReadTextLines), split at `separator`. False with the
// reason when one cannot be read (missing, not a regular file) or holds a
// line that is not UTF-8 after the UTF-8 byte-order mark.
bool ReadDumps(const QString& folder, QChar separator, RawDumps* raw, QString* reason);

// Converts the dumps' lines into rows. False with the reason (dump and line)
// at the first line whose field count differs from its dump's (the count
// most of its lines have, at least one past the last position read), the
// first whole-number field that is not one, a property ID given twice, a
// valuation row whose PropertyID is not an ID given in property.txt, a
// property's revision given twice, or two user names that are the same once
// upper-cased. Values read leniently are listed in dumps->notes.
//
// Property IDs: every ID the dump gives is kept. A line with ID 0 gets the
// next number above the running maximum of the IDs read so far (its own
// numbers included), skipping any number the dump gives on another line:
// 5, 0, 3, 0, 9, 0 become 5, 6, 3, 7, 9, 10.
bool ConvertDumps(const RawDumps& raw, Dumps* dumps, QString* reason);

// Checks that every text of the rows can be stored whole in its column of
// `data`'s tables: no NUL, and no longer than the column. False with the
// reason (dump, line, field and column) at the first that cannot.
bool CheckDumpTexts(TMainData& data, const Dumps& dumps, QString* reason);

// Checks that every valuation row names a plain file name (no folder part,
// not "." or "..") of a readable regular file directly inside `folder`
// (links resolved), and that each such file is a whole valuation: not empty,
// not damaged (ValuationFileDamage) and holding a property record, as it is
// stored as the whole revision. False with the reason at the first that
// does not.
bool CheckValuationFiles(const QString& folder, const Dumps& dumps, QString* reason);

// A valuation file begins with a header of this many bytes before its
// records.
inline constexpr qint64 kValuationFileHeaderBytes = 136;

// Why a valuation file of `fileBytes` bytes, just read into `kelvo` by
// TKelvo::LoadFromFile, is not whole: "it is empty", "it ends inside its
// 136-byte header, before its first record" (of which the engine loads
// nothing, as of one cut inside its first record's header), else
// TKelvo::LoadDamage. Empty when it is whole (it may still hold no
// valuation).
QString ValuationFileDamage(qint64 fileBytes, const TKelvo& kelvo);

// The conditions of an import into the database: the user is an
// administrator, and the database is open and holds no table yet (an
// import fills a new database and must never empty one in use). Shows the
// refusal and answers false otherwise.
bool ImportAllowed(TMainData& data);

}  // namespace dbimport

#endif  // DRAVIK_DATABASE_DBIMPORTDUMPS_H
