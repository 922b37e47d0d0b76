#include "DBImportDumps.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "CSVTextFile.h"
#include "DBFields.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"

namespace dbimport {

namespace {

enum Dump { kProperty, kValuation, kRights, kUser };

// The field at `pos`, or empty when the line is shorter.
QString Field(const QStringList& line, int pos) {
  return pos < line.size() ? line[pos] : QString();
}

// Reads the whole-number fields of one line; the first that is not one
// stops the reading with the reason.
class LineReader {
 public:
  LineReader(Dump dump, int lineNo, const QStringList& line)
      : m_dump(dump), m_lineNo(lineNo), m_line(line) {}

  qint64 Integer(int pos, qint64 low = INT32_MIN, qint64 high = INT32_MAX) {
    if (!m_reason.isEmpty()) return 0;
    bool ok = false;
    const QString text = Field(m_line, pos).trimmed();
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
      m_reason =
          Where() + QStringLiteral(", field %1: \"%2\" is not a whole number.").arg(pos).arg(text);
    return ok ? value : 0;
  }
  // A group's priority as the older database stores it, 0 to 2: the
  // priority 1 to 3. Anything else stops the reading: a group would get
  // rights nobody gave it (0 and below would mean every priority).
  int Priority(int pos, const char* which) {
    const qint64 stored = Integer(pos);
    if (m_reason.isEmpty() && (stored < 0 || stored > 2))
      m_reason = Where() +
                 QStringLiteral(
                     ", field %1: the %2 priority \"%3\" is not one of 0 to 2 (priorities 1 to 3).")
                     .arg(pos)
                     .arg(QLatin1String(which), Field(m_line, pos).trimmed());
    return int(stored) + 1;
  }
  QString Text(int pos) const { return Field(m_line, pos); }
  // A number with "." as the decimal point; 0 when the field is none, and
  // a note naming `column` when it is not empty.
  double Amount(int pos, const QString& column, QStringList* notes) const {
    bool ok = false;
    const QString text = Field(m_line, pos).trimmed();
    const double v = text.toDouble(&ok);
    if (ok && std::isfinite(v)) return v;
    if (!text.isEmpty()) Note(pos, column, text, QStringLiteral("is not a number, so it is read as 0"), notes);
    return 0.0;
  }
  // "valuatio.txt, line 2 (property 1, mill1.val), field 43, ValuationDate:
  // "20201340" " and `what`.
  void Note(int pos, const QString& column, const QString& text, const QString& what, QStringList* notes) const {
    notes->append(QStringLiteral("%1%2, field %3, %4: \"%5\" %6.")
                      .arg(Where(), m_context)
                      .arg(pos)
                      .arg(column, MessageExcerpt(text), what));
  }
  // What the notes add after the line: " (property 1, mill1.val)".
  void SetContext(const QString& context) { m_context = context; }
  QString Where() const { return DumpNames()[m_dump] + QStringLiteral(", line %1").arg(m_lineNo); }
  const QString& Reason() const { return m_reason; }

 private:
  Dump m_dump;
  int m_lineNo;
  const QStringList& m_line;
  QString m_reason;
  QString m_context;
};

// The fields a line of each dump has at least: one past the last position
// the import reads.
constexpr int kFieldsRead[] = {20, 60, 5, 4};

// Checks that every line of a dump has the dump's field count: the export
// writes every field of every record, so a line with fewer was cut and one
// with more holds the separator in a field (every field after it would be
// read one place on). The dump's count is the one most of its lines have
// (of two as common, the first met); it must reach the positions the import
// reads. Empty lines are passed over. False with the reason at the first
// line that differs.
bool CheckFieldCounts(Dump dump, const std::vector<QStringList>& lines, QChar separator, QString* reason) {
  std::map<qsizetype, std::pair<int, size_t>> counts;  // fields -> lines having them, first such line
  for (size_t n = 0; n < lines.size(); ++n) {
    if (lines[n].isEmpty()) continue;
    auto& c = counts.try_emplace(lines[n].size(), 0, n).first->second;
    ++c.first;
  }
  if (counts.empty()) return true;
  auto common = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second.first > common->second.first ||
        (it->second.first == common->second.first && it->second.second < common->second.second))
      common = it;
  const qsizetype expected = common->first;
  const QString& name = DumpNames()[dump];
  for (size_t n = 0; n < lines.size(); ++n) {
    const qsizetype found = lines[n].size();
    if (found == 0) continue;
    if (expected < kFieldsRead[dump]) {
      if (found >= kFieldsRead[dump]) continue;
      *reason = QStringLiteral("%1, line %2 has %3 fields, where the import reads %4.")
                    .arg(name)
                    .arg(n + 1)
                    .arg(found)
                    .arg(kFieldsRead[dump]);
      return false;
    }
    if (found == expected) continue;
    *reason = QStringLiteral("%1, line %2 has %3 fields, where %4 are expected (as most of its lines have).")
                  .arg(name)
                  .arg(n + 1)
                  .arg(found)
                  .arg(expected);
    if (found > expected)
      *reason += QStringLiteral(" A field holding the separator \"%1\" splits in two: export again with a "
                                "separator that no field holds.")
                     .arg(separator);
    return false;
  }
  return true;
}

// A date of the older database (yyyymmdd) as days; 0 for no date.
double PDateDays(qint64 value) {
  const QDate d = CalendarDate(value);
  return d.isValid() ? db::ToDays(QDateTime(d, QTime(0, 0))) : 0;
}

// Seconds since 1 January 1970 as the days of their date (no time); 0 for 0
// and below.
double UnixDateDays(qint64 seconds) {
  if (seconds <= 0) return 0;
  const QDate d = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).date();
  return d.isValid() ? db::ToDays(QDateTime(d, QTime(0, 0))) : 0;
}

}  // namespace

QDate CalendarDate(qint64 yyyymmdd) {
  if (yyyymmdd <= 0 || yyyymmdd > 99991231) return QDate();
  return QDate(int(yyyymmdd / 10000), int(yyyymmdd / 100 % 100), int(yyyymmdd % 100));
}

const QStringList& DumpNames() {
  static const QStringList names = {"property.txt", "valuatio.txt", "rights_r.txt", "user_rec.txt"};
  return names;
}

const QStringList& PropertyRow::ListColumns() {
  static const QStringList names = {"Portfolio", "Sector", "Region",    "Other",    "Fund",
                                    "ITPNo",     "Type",   "SubRegion", "SubSector"};
  return names;
}

const QStringList& ValuationRow::ResultColumns() {
  static const QStringList names = {"Gross",
                                    "Net",
                                    "RoundedNet",
                                    "EquivalentYield",
                                    "GrossInitialYield",
                                    "GrossRevYield",
                                    "NetInitialYield",
                                    "NetRevYield",
                                    "NPV",
                                    "IRR",
                                    "TotalInitNetIncome",
                                    "TotalRevNetIncome",
                                    "TotalCurrent",
                                    "TotalERV"};
  return names;
}

QStringList MissingDumps(const QString& folder) {
  QStringList missing;
  for (const QString& name : DumpNames())
    if (!QFileInfo(QDir(folder).filePath(name)).isFile()) missing << name;
  return missing;
}

bool ReadDumps(const QString& folder, QChar separator, RawDumps* raw, QString* reason) {
  raw->separator = separator;
  for (int i = 0; i < DumpNames().size(); ++i) {
    const QString& name = DumpNames()[i];
    QByteArray bytes;
    QString why;
    if (!kelvo::ReadWholeFile(QDir(folder).filePath(name), &bytes, -1, &why)) {
      *reason = QStringLiteral("%1 cannot be read: %2").arg(name, why);
      return false;
    }
    // Line ends and encodings as the CSV import reads them; the dumps have
    // their own separator and no quoting.
    std::vector<QStringList>& lines = raw->lines[i];
    lines.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString badLine;
    try {
      csv::ReadTextLines(buffer, [&](int lineNumber, const QString& text, bool notUtf8) {
        if (notUtf8) {
          badLine = QStringLiteral("%1, line %2 is not UTF-8, and the file begins with the UTF-8 byte-order mark.")
                        .arg(name)
                        .arg(lineNumber);
          return false;
        }
        // An empty line is kept, as no fields, so that line numbers stay right.
        lines.push_back(text.isEmpty() ? QStringList() : text.split(separator));
        return true;
      });
    } catch (const csv::ECSVError& e) {
      *reason = QStringLiteral("%1 cannot be read: %2").arg(name, QString::fromStdString(e.what()));
      return false;
    }
    if (!badLine.isEmpty()) {
      *reason = badLine;
      return false;
    }
  }
  return true;
}

bool ConvertDumps(const RawDumps& raw, Dumps* dumps, QString* reason) {
  *dumps = Dumps();
  for (Dump d : {kProperty, kValuation, kRights, kUser})
    if (!CheckFieldCounts(d, raw.lines[d], raw.separator, reason)) return false;
  const auto fail = [reason](const LineReader& r) {
    *reason = r.Reason();
    return false;
  };

  std::map<int, int> lineOfID;  // property ID -> line number
  const auto& props = raw.lines[kProperty];
  for (size_t n = 0; n < props.size(); ++n) {
    if (props[n].isEmpty()) continue;
    LineReader r(kProperty, int(n) + 1, props[n]);
    PropertyRow p;
    p.line = int(n) + 1;
    p.id = int(r.Integer(0));
    p.name = r.Text(2);
    p.number = r.Text(3);
    p.revision = int(r.Integer(4));
    if (!r.Reason().isEmpty()) return fail(r);
    for (int a = 0; a < 4; ++a) p.address[a] = r.Text(5 + a);
    p.postcode = r.Text(9);
    for (int l = 0; l < 9; ++l) p.lists[l] = r.Text(11 + l).trimmed();
    if (p.id != 0) {
      const auto [it, added] = lineOfID.emplace(p.id, int(n) + 1);
      if (!added) {
        *reason = QStringLiteral("%1, lines %2 and %3: the property ID %4 is given twice.")
                      .arg(DumpNames()[kProperty])
                      .arg(it->second)
                      .arg(n + 1)
                      .arg(p.id);
        return false;
      }
    }
    dumps->properties.push_back(std::move(p));
  }
  // The running maximum, in the dump's order; a number given on any line
  // is never handed out again.
  qint64 highest = 0;
  for (PropertyRow& p : dumps->properties) {
    if (p.id == 0) {
      qint64 next = highest + 1;
      while (next <= INT32_MAX && lineOfID.count(int(next)) != 0) ++next;
      if (next > INT32_MAX) {
        *reason = QStringLiteral("%1, line %2: no property ID is left for a line with ID 0.")
                      .arg(DumpNames()[kProperty])
                      .arg(p.line);
        return false;
      }
      p.id = int(next);
    }
    highest = std::max<qint64>(highest, p.id);
  }
  dumps->highestPropertyID = lineOfID.empty() ? int(highest) : std::max(int(highest), lineOfID.rbegin()->first);

  const auto& vals = raw.lines[kValuation];
  std::map<std::pair<int, int>, int> lineOfRevision;  // property ID, revision -> line
  for (size_t n = 0; n < vals.size(); ++n) {
    if (vals[n].isEmpty()) continue;
    LineReader r(kValuation, int(n) + 1, vals[n]);
    ValuationRow v;
    v.line = int(n) + 1;
    v.file = r.Text(0);
    v.propertyID = int(r.Integer(1));
    v.revision = int(r.Integer(2));
    const qint64 modified = r.Integer(4, INT64_MIN, INT64_MAX);
    v.modifiedDate = UnixDateDays(modified);
    v.priority = int(r.Integer(6, INT32_MIN, INT32_MAX - 1)) + 1;
    v.user = r.Text(7);
    const qint64 valued = r.Integer(43);
    v.valuationDate = PDateDays(valued);
    if (!r.Reason().isEmpty()) return fail(r);
    // A revision of no property of the dump would be stored for none; a
    // second row of one revision would be a revision stored twice.
    if (lineOfID.count(v.propertyID) == 0) {
      *reason = QStringLiteral("%1, line %2: the property ID %3 is not given in %4%5.")
                    .arg(DumpNames()[kValuation])
                    .arg(v.line)
                    .arg(v.propertyID)
                    .arg(DumpNames()[kProperty],
                         v.propertyID == 0 ? QStringLiteral(" (its lines with ID 0 get new IDs)") : QString());
      return false;
    }
    const auto [revision, added] = lineOfRevision.emplace(std::pair(v.propertyID, v.revision), v.line);
    if (!added) {
      *reason = QStringLiteral("%1, lines %2 and %3: revision %4 of the property ID %5 is given twice.")
                    .arg(DumpNames()[kValuation])
                    .arg(revision->second)
                    .arg(v.line)
                    .arg(v.revision)
                    .arg(v.propertyID);
      return false;
    }
    r.SetContext(QStringLiteral(" (property %1, %2)").arg(v.propertyID).arg(MessageExcerpt(v.file)));
    // 0 stands for no date in both; anything else that gives none is told.
    if (modified != 0 && v.modifiedDate == 0)
      r.Note(4, QStringLiteral("ModifiedDate"), r.Text(4).trimmed(),
             modified < 0 ? QStringLiteral("is before 1 January 1970, so the revision gets no modification date")
                          : QStringLiteral("is no date, so the revision gets no modification date"),
             &dumps->notes);
    if (valued != 0 && v.valuationDate == 0)
      r.Note(43, QStringLiteral("ValuationDate"), r.Text(43).trimmed(),
             QStringLiteral("is no date, so the revision gets no valuation date"), &dumps->notes);
    for (int i = 0; i < 14; ++i) v.results[i] = r.Amount(46 + i, ValuationRow::ResultColumns()[i], &dumps->notes);
    dumps->valuations.push_back(std::move(v));
  }

  const auto& rights = raw.lines[kRights];
  for (size_t n = 0; n < rights.size(); ++n) {
    if (rights[n].isEmpty()) continue;
    LineReader r(kRights, int(n) + 1, rights[n]);
    GroupRow g;
    g.line = int(n) + 1;
    g.name = r.Text(0);
    g.deletePriority = r.Priority(1, "delete");
    g.savePriority = r.Priority(4, "save");
    if (!r.Reason().isEmpty()) return fail(r);
    dumps->groups.push_back(std::move(g));
  }

  std::map<QString, int> lineOfUser;  // upper-cased name -> its line
  const auto& userLines = raw.lines[kUser];
  for (size_t n = 0; n < userLines.size(); ++n) {
    const QStringList& line = userLines[n];
    if (line.isEmpty()) continue;
    UserRow u;
    u.line = int(n) + 1;
    u.user = Field(line, 0).toUpper();
    const auto [it, added] = lineOfUser.emplace(u.user, u.line);
    if (!added) {
      *reason = QStringLiteral("%1, lines %2 and %3: the user names \"%4\" and \"%5\" are the same in upper case.")
                    .arg(DumpNames()[kUser])
                    .arg(it->second)
                    .arg(u.line)
                    .arg(MessageExcerpt(Field(userLines[size_t(it->second - 1)], 0)),
                         MessageExcerpt(Field(line, 0)));
      return false;
    }
    u.group = Field(line, 1);
    u.name = Field(line, 2);
    u.password = Field(line, 3).toLower();
    dumps->users.push_back(std::move(u));
  }
  return true;
}

bool CheckDumpTexts(TMainData& data, const Dumps& dumps, QString* reason) {
  // The characters a column holds; -1 for no limit (a text only looked up
  // or hashed, never stored as it is).
  const auto size = [](TzrTable& table, const char* column) {
    const TFieldDef* def = table.FieldDefs.Find(column);
    return def && def->size > 0 ? int(def->size) : -1;
  };
  // The first refusal wins; it names the dump, line, field and column.
  const auto check = [reason](Dump dump, int line, int pos, const char* column, int maxChars,
                              const QString& text) {
    if (!reason->isEmpty()) return;
    const QString why = TextRefusal(text, maxChars);
    if (!why.isEmpty())
      *reason = QStringLiteral("%1, line %2, field %3 (%4) %5.")
                    .arg(DumpNames()[dump])
                    .arg(line)
                    .arg(pos)
                    .arg(QLatin1String(column), why);
  };
  // The fewer of two limits; -1 is none.
  const auto fewer = [](int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
  reason->clear();
  TzrTable& property = data.PropertyData().Table;
  const int lookupValue = size(data.LookupData().Table, "Value");
  // A property column also as long as the valuation's field: each save of
  // a revision copies the row into the valuation.
  const auto propertyLimit = [&](const char* column) {
    return fewer(size(property, column), TPropertyData::RecordChars(QLatin1String(column)));
  };
  for (const PropertyRow& p : dumps.properties) {
    check(kProperty, p.line, 2, "Name", propertyLimit("Name"), p.name);
    check(kProperty, p.line, 3, "Number", propertyLimit("Number"), p.number);
    for (int a = 0; a < 4; ++a) {
      const std::string column = "Address" + std::to_string(a + 1);
      check(kProperty, p.line, 5 + a, column.c_str(), propertyLimit(column.c_str()), p.address[a]);
    }
    check(kProperty, p.line, 9, "Postcode", propertyLimit("Postcode"), p.postcode);
    const QStringList& lists = PropertyRow::ListColumns();
    for (int l = 0; l < lists.size(); ++l) {
      const std::string column = lists[l].toStdString();
      // Each list value also joins its lookup list.
      check(kProperty, p.line, 11 + l, column.c_str(), fewer(propertyLimit(column.c_str()), lookupValue),
            p.lists[l]);
    }
  }
  TzrTable& valuation = data.ValuationData().Table;
  for (const ValuationRow& v : dumps.valuations) {
    check(kValuation, v.line, 0, "File", size(valuation, "File"), v.file);
    check(kValuation, v.line, 7, "User", size(valuation, "User"), v.user);
  }
  TzrTable& groups = data.UserData().UserGroupTable;
  for (const GroupRow& g : dumps.groups) check(kRights, g.line, 0, "Name", size(groups, "Name"), g.name);
  TzrTable& users = data.UserData().Table;
  for (const UserRow& u : dumps.users) {
    check(kUser, u.line, 0, "User", size(users, "User"), u.user);
    check(kUser, u.line, 1, "Group", -1, u.group);
    check(kUser, u.line, 2, "Name", size(users, "Name"), u.name);
    check(kUser, u.line, 3, "Password", -1, u.password);
  }
  return reason->isEmpty();
}

bool CheckValuationFiles(const QString& folder, const Dumps& dumps, QString* reason) {
  const QString root = QFileInfo(folder).canonicalFilePath();
  for (const ValuationRow& v : dumps.valuations) {
    const QString& name = v.file;
    const QString where = QStringLiteral("%1, line %2: the valuation file \"%3\"")
                              .arg(DumpNames()[kValuation])
                              .arg(v.line)
                              .arg(name);
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') ||
        name.contains('\\')) {
      *reason = where + QStringLiteral(" is not a plain file name.");
      return false;
    }
    const QFileInfo file(QDir(folder).filePath(name));
    if (!file.exists()) {
      *reason = where + QStringLiteral(" is not in the folder.");
      return false;
    }
    if (!file.isFile() || !file.isReadable() ||
        QFileInfo(file.canonicalFilePath()).path() != root) {
      *reason = where + QStringLiteral(" is not a readable file of the folder.");
      return false;
    }
    // The file is stored as it is: one empty or cut short would become a
    // revision that lost its records, one holding no valuation a revision
    // that cannot be opened.
    TKelvo kelvo;
    const bool loaded = kelvo.LoadFromFile(file.filePath());
    if (const QString damage = ValuationFileDamage(file.size(), kelvo); !damage.isEmpty()) {
      *reason = EValuationDamaged::MessageOf(where, damage) + QLatin1Char('.');
      return false;
    }
    if (!loaded) {
      *reason = where + QStringLiteral(" holds no valuation.");
      return false;
    }
  }
  return true;
}

QString ValuationFileDamage(qint64 fileBytes, const TKelvo& kelvo) {
  if (fileBytes == 0) return QStringLiteral("it is empty");
  if (fileBytes < kValuationFileHeaderBytes)
    return QStringLiteral("it ends inside its %1-byte header, before its first record").arg(kValuationFileHeaderBytes);
  return kelvo.LoadDamage();
}

bool ImportAllowed(TMainData& data) {
  if (!data.MayNow(TMainData::Right::Administer)) return false;
  if (!data.DatabaseOpen) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("The database is not open."));
    return false;
  }
  if (data.DatabaseExists()) {
    Prompt().Message(
        MsgKind::Error, QString(),
        QStringLiteral(
            "The database already holds tables. An import fills only a new, empty database."));
    return false;
  }
  return true;
}

}  // namespace dbimport
