#include "DBImportDumps.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <algorithm>
#include <cstdint>
#include <map>

#include "DBFields.h"
#include "DBMainDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"

namespace dbimport {

namespace {

enum Dump { kProperty, kValuation, kRights, kUser };

// The field at `pos`, or empty when the line is shorter.
QString Field(const QStringList& line, int pos) { return pos < line.size() ? line[pos] : QString(); }

// Reads the whole-number fields of one line; the first that is not one
// stops the reading with the reason.
class LineReader {
 public:
  LineReader(Dump dump, int lineNo, const QStringList& line) : m_dump(dump), m_lineNo(lineNo), m_line(line) {}

  qint64 Integer(int pos, qint64 low = INT32_MIN, qint64 high = INT32_MAX) {
    if (!m_reason.isEmpty()) return 0;
    bool ok = false;
    const QString text = Field(m_line, pos).trimmed();
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
      m_reason = Where() + QStringLiteral(", field %1: \"%2\" is not a whole number.").arg(pos).arg(text);
    return ok ? value : 0;
  }
  QString Text(int pos) const { return Field(m_line, pos); }
  // A number with "." as the decimal point; 0 when the field is none.
  double Amount(int pos) const {
    bool ok = false;
    const double v = Field(m_line, pos).trimmed().toDouble(&ok);
    return ok ? v : 0.0;
  }
  QString Where() const { return DumpNames()[m_dump] + QStringLiteral(", line %1").arg(m_lineNo); }
  const QString& Reason() const { return m_reason; }

 private:
  Dump m_dump;
  int m_lineNo;
  const QStringList& m_line;
  QString m_reason;
};

// A date of the older database (yyyymmdd) as days; 0 for 0, below, or no
// date.
double PDateDays(qint64 value) {
  if (value <= 0) return 0;
  const QDate d = TKelvo::PDateToDateTime(int(value));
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
  static const QStringList names = {"Gross",         "Net",         "RoundedNet",         "EquivalentYield",
                                    "GrossInitialYield", "GrossRevYield", "NetInitialYield", "NetRevYield",
                                    "NPV",           "IRR",         "TotalInitNetIncome", "TotalRevNetIncome",
                                    "TotalCurrent",  "TotalERV"};
  return names;
}

QStringList MissingDumps(const QString& folder) {
  QStringList missing;
  for (const QString& name : DumpNames())
    if (!QFileInfo(QDir(folder).filePath(name)).isFile()) missing << name;
  return missing;
}

bool ReadDumps(const QString& folder, QChar separator, RawDumps* raw, QString* reason) {
  for (int i = 0; i < DumpNames().size(); ++i) {
    const QString path = QDir(folder).filePath(DumpNames()[i]);
    QByteArray bytes;
    QString why;
    if (!kelvo::ReadWholeFile(path, &bytes, -1, &why)) {
      *reason = QStringLiteral("%1 cannot be read: %2").arg(DumpNames()[i], why);
      return false;
    }
    std::vector<QStringList>& lines = raw->lines[i];
    lines.clear();
    for (QByteArray line : bytes.split('\n')) {
      if (line.endsWith('\r')) line.chop(1);
      if (line.isEmpty()) {
        lines.emplace_back();  // kept as a line so that line numbers stay right
        continue;
      }
      lines.push_back(FromWindows1252(line).split(separator));
    }
  }
  return true;
}

bool ConvertDumps(const RawDumps& raw, Dumps* dumps, QString* reason) {
  *dumps = Dumps();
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
      dumps->highestPropertyID = std::max(dumps->highestPropertyID, p.id);
    }
    dumps->properties.push_back(std::move(p));
  }
  for (PropertyRow& p : dumps->properties)
    if (p.id == 0) {
      if (dumps->highestPropertyID == INT32_MAX) {
        *reason = DumpNames()[kProperty] + QStringLiteral(": no property ID is left for the lines with ID 0.");
        return false;
      }
      p.id = ++dumps->highestPropertyID;
    }

  const auto& vals = raw.lines[kValuation];
  for (size_t n = 0; n < vals.size(); ++n) {
    if (vals[n].isEmpty()) continue;
    LineReader r(kValuation, int(n) + 1, vals[n]);
    ValuationRow v;
    v.file = r.Text(0);
    v.propertyID = int(r.Integer(1));
    v.revision = int(r.Integer(2));
    v.modifiedDate = UnixDateDays(r.Integer(4, INT64_MIN, INT64_MAX));
    v.priority = int(r.Integer(6, INT32_MIN, INT32_MAX - 1)) + 1;
    v.user = r.Text(7);
    v.valuationDate = PDateDays(r.Integer(43));
    if (!r.Reason().isEmpty()) return fail(r);
    for (int i = 0; i < 14; ++i) v.results[i] = r.Amount(46 + i);
    dumps->valuations.push_back(std::move(v));
  }

  const auto& rights = raw.lines[kRights];
  for (size_t n = 0; n < rights.size(); ++n) {
    if (rights[n].isEmpty()) continue;
    LineReader r(kRights, int(n) + 1, rights[n]);
    GroupRow g;
    g.name = r.Text(0);
    g.deletePriority = int(r.Integer(1, INT32_MIN, INT32_MAX - 1)) + 1;
    g.savePriority = int(r.Integer(4, INT32_MIN, INT32_MAX - 1)) + 1;
    if (!r.Reason().isEmpty()) return fail(r);
    dumps->groups.push_back(std::move(g));
  }

  for (const QStringList& line : raw.lines[kUser]) {
    if (line.isEmpty()) continue;
    UserRow u;
    u.user = Field(line, 0).toUpper();
    u.group = Field(line, 1);
    u.name = Field(line, 2);
    u.password = Field(line, 3).toLower();
    dumps->users.push_back(std::move(u));
  }
  return true;
}

bool CheckValuationFiles(const QString& folder, const Dumps& dumps, QString* reason) {
  const QString root = QFileInfo(folder).canonicalFilePath();
  for (size_t n = 0; n < dumps.valuations.size(); ++n) {
    const QString& name = dumps.valuations[n].file;
    const QString where = QStringLiteral("%1, row %2: the valuation file \"%3\"").arg(DumpNames()[kValuation]).arg(n + 1).arg(name);
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\')) {
      *reason = where + QStringLiteral(" is not a plain file name.");
      return false;
    }
    const QFileInfo file(QDir(folder).filePath(name));
    if (!file.exists()) {
      *reason = where + QStringLiteral(" is not in the folder.");
      return false;
    }
    if (!file.isFile() || !file.isReadable() || QFileInfo(file.canonicalFilePath()).path() != root) {
      *reason = where + QStringLiteral(" is not a readable file of the folder.");
      return false;
    }
  }
  return true;
}

bool ImportAllowed(TMainData& data) {
  if (!data.CheckAdmin()) return false;
  if (!data.DatabaseOpen) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("The database is not open."));
    return false;
  }
  if (data.DatabaseExists()) {
    Prompt().Message(MsgKind::Error, QString(),
                     QStringLiteral("The database already holds tables. An import fills only a new, empty database."));
    return false;
  }
  return true;
}

}  // namespace dbimport
