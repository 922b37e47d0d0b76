// The CSV text file: line splitting, the column map, the line loop.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "CSVTextFile.h"

namespace csv {
namespace {

struct SplitCase {
  const char* line;
  QStringList fields;
};

TEST(CSVSplitLine, Cases) {
  const SplitCase cases[] = {
      {R"(tenant,"Smith, J",100)", {"tenant", "Smith, J", "100"}},
      // An unquoted field runs to the next comma and is trimmed: the blank
      // inside stays.
      {"tenant, Unit 1 ,100", {"tenant", "Unit 1", "100"}},
      {"property,AB1 2CD,x", {"property", "AB1 2CD", "x"}},
      {"  a  ,  b  ", {"a", "b"}},
      {"a\tb ,c", {"a\tb", "c"}},
      {"property,,B", {"property", "", "B"}},
      {"property, ,B", {"property", "", "B"}},
      {"property,A,", {"property", "A", ""}},
      {"a,,", {"a", "", ""}},
      {",", {"", ""}},
      {R"("a ""b"" c",d)", {"a \"b\" c", "d"}},
      {R"("",x)", {"", "x"}},
      {R"( "q" , r)", {"q", "r"}},
      // Text right after a closing quote begins a new field.
      {R"("x"y,z)", {"x", "y", "z"}},
      {R"("unterminated,x)", {"unterminated,x"}},
      {"a\"b,c", {"a\"b", "c"}},
      {"", {}},
      {"  \t ", {}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitLine(QString::fromUtf8(c.line)), c.fields) << c.line;
}

TEST(CSVTextRecord, GetValueByMapColumn) {
  // record property / Name / Number / Address1 / (empty) / Postcode: column 4
  // is read by no field.
  TCSVTextFile file;
  file.LoadMapText("record property\r\nName\r\nNumber\r\nAddress1\r\n\r\nPostcode\r\n");
  const TCSVTextRecord* r = file.FindRecord("PROPERTY");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->FieldCount(), 5);
  const QStringList row = SplitLine("property,Harbour House,P-1,12 Quay St,skip,AB1 2CD");
  EXPECT_EQ(r->GetValue("name", row), "Harbour House");
  EXPECT_EQ(r->GetValue("Postcode", row), "AB1 2CD");
  EXPECT_EQ(r->GetValue("", row), "skip");  // the reserved column's empty name
  EXPECT_EQ(r->GetValue("Sector", row), "");
  // A row shorter than the map: the missing fields read empty.
  EXPECT_EQ(r->GetValue("Postcode", SplitLine("property,A,B")), "");
  EXPECT_EQ(r->GetValue("Number", SplitLine("property,A,B")), "B");
}

TEST(CSVTextFile, MapKindsAndErrors) {
  TCSVTextFile file;
  // Empty lines reserve columns and may repeat.
  file.LoadMapText("  RECORD  tenant \nName\nRent\n\n\nRecordDate\nDay\n");
  EXPECT_EQ(file.RecordCount(), 2);
  ASSERT_NE(file.FindRecord("Date"), nullptr);  // "RecordDate" starts a kind named Date
  EXPECT_EQ(file.FindRecord("Date")->FieldNames(), QStringList{"Day"});
  EXPECT_EQ(file.FindRecord("Tenant")->FieldNames(), (QStringList{"Name", "Rent", "", ""}));
  EXPECT_EQ(file.MaxFields(), 4);
  EXPECT_EQ(file.FindRecord("profile"), nullptr);

  struct BadMap {
    const char* text;
    const char* message;
  };
  const BadMap bad[] = {
      {"Name\n", "Error: No record specified in line 1"},
      {"\nrecord a\n", "Error: No record specified in line 1"},  // an empty line is a column too
      {"record a\nx\nrecord\ny\n", "Error: No record specified in line 4"},
      // A kind defined twice: rows read the first, so the second's columns
      // would go unread.
      {"record tenant\nName\nrecord area\nFloor\n RECORD Tenant\nCurrentRent\n",
       "Record Tenant is defined twice, in line 5 (first in line 1)"},
      // A field named twice in one kind: only its first column would be read.
      {"record property\nName\nrecord tenant\nName\nCurrentRent\n\nERV\ncurrentrent\n",
       "Field currentrent of record tenant is named twice, in line 8 (first in line 5)"},
  };
  for (const BadMap& b : bad) {
    TCSVTextFile f;
    try {
      f.LoadMapText(b.text);
      ADD_FAILURE() << "no error for " << b.text;
    } catch (const ECSVError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(CSVTextFile, ProcessNumbersLinesAndStops) {
  QTemporaryDir dir;
  const QString path = dir.filePath("in.csv");
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // CR LF, LF, an empty line, a Windows-1252 euro sign, no end on the last.
  out.write("a,1\r\nb,2\n\n\x80 3,x\nlast");
  out.close();
  EXPECT_EQ(TCSVTextFile::CountLines(path), 5);

  TCSVTextFile file;
  QList<QPair<int, QStringList>> seen;
  int ends = 0;
  file.OnLine = [&](TCSVTextFile&, int n, bool&, const QStringList& f) { seen.append({n, f}); };
  file.OnEnd = [&](TCSVTextFile&) { ++ends; };
  EXPECT_TRUE(file.Process(path));
  ASSERT_EQ(seen.size(), 5);
  EXPECT_EQ(seen[0], qMakePair(1, QStringList{"a", "1"}));
  EXPECT_EQ(seen[1], qMakePair(2, QStringList{"b", "2"}));
  EXPECT_EQ(seen[2], qMakePair(3, QStringList{}));
  EXPECT_EQ(seen[3], qMakePair(4, QStringList{QString::fromUtf8("\u20AC 3"), "x"}));
  EXPECT_EQ(seen[4], qMakePair(5, QStringList{"last"}));
  EXPECT_EQ(ends, 1);

  // A stop ends the loop after that line; OnEnd still comes.
  seen.clear();
  file.OnLine = [&](TCSVTextFile&, int n, bool& stop, const QStringList& f) {
    seen.append({n, f});
    stop = n == 2;
  };
  file.Process(path);
  EXPECT_EQ(seen.size(), 2);
  EXPECT_EQ(ends, 2);

  // A device that cannot go back (a pipe) is read into memory: its lines
  // arrive all the same.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "p,1\nq,2\n", 8), 8);
  ::close(fds[1]);
  QFile pipe;
  ASSERT_TRUE(pipe.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
  ASSERT_TRUE(pipe.isSequential());
  seen.clear();
  file.Process(pipe);
  EXPECT_EQ(seen, (QList<QPair<int, QStringList>>{{1, {"p", "1"}}, {2, {"q", "2"}}}));

  // Lines longer than the read buffer arrive whole.
  QByteArray longLine = "k," + QByteArray(10000, 'x') + "\n";
  QBuffer buffer(&longLine);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  seen.clear();
  file.Process(buffer);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].second.value(1).size(), 10000);
}

// The lines of a file as OnLine sees them (fields joined by "|"), or the
// bad line's number and reason; CountLines agrees on the number.
struct LineCase {
  const char* what;
  QByteArray bytes;
  QStringList lines;
  QString bad;  // "<line>: <reason>"
};

TEST(CSVTextFile, LineEndsAndEncodings) {
  QByteArray acrossTheBuffer = QByteArray(4095, 'x') + "\r\nb";  // CR the buffer's last byte, LF the next's first
  const LineCase cases[] = {
      {"lone CR", "a,1\rb,2\r", {"a|1", "b|2"}, ""},
      {"CR, LF and CR LF mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}, ""},
      {"empty lines of each end", "a\r\r\n\n\rb", {"a", "", "", "", "b"}, ""},
      {"CR LF across the read buffer", acrossTheBuffer, {QString(4095, 'x'), "b"}, ""},
      {"UTF-8", "Caf\xC3\xA9,\xC2\xA3" "5\n", {QString::fromUtf8("Caf\u00e9|\u00a35")}, ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBFproperty,x\n", {"property|x"}, ""},
      {"UTF-8 beyond Windows-1252 kept for the reader", "\xC5\x81" "d\n", {QString::fromUtf8("\u0141d")}, ""},
      {"Windows-1252", "Caf\xE9,\xA3" "5\n", {QString::fromUtf8("Caf\u00e9|\u00a35")}, ""},
      // One byte that is no UTF-8 makes the whole file Windows-1252.
      {"UTF-8 and one Windows-1252 byte", "Caf\xC3\xA9\nx\xE9\n",
       {QString::fromUtf8("Caf\u00c3\u00a9"), QString::fromUtf8("x\u00e9")}, ""},
      {"a mark and then no UTF-8", "\xEF\xBB\xBF" "a\nCaf\xE9\nc\n", {"a"},
       "2: it is not UTF-8, and the file begins with the UTF-8 byte-order mark"},
      // A cell typed on two lines, as a spreadsheet writes it: the quote
      // closes on the next line (CR LF inside the quotes), and the reason
      // says so; the rows before it were read.
      {"a line break inside a quoted cell",
       "property,Acme,P-1\r\ntenant,T,100,120,\"Unit 1\r\nGround Floor\",x\r\n",
       {"property|Acme|P-1"},
       "2: column 4 holds a line break inside its quoted text, which starts on line 2 and ends on line 3; the "
       "import does not take line breaks inside cells: remove them (join each cell's lines into one) and save "
       "the file again"},
      // Over three lines; a doubled quote at a line's end is no closing one.
      {"a cell of three lines", "a,\"one \"\"\"\"\ntwo\nthree\"\"\"\nb\n", {},
       "1: column 1 holds a line break inside its quoted text, which starts on line 1 and ends on line 3; the "
       "import does not take line breaks inside cells: remove them (join each cell's lines into one) and save "
       "the file again"},
      {"a quote open to the end of the file", "a,1\nb,\"x\nc,2\nd\n", {"a|1"},
       "2: the quote of column 1 is never closed"},
  };
  QTemporaryDir dir;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList lines;
    QString bad;
    TCSVTextFile file;
    file.OnLine = [&](TCSVTextFile&, int n, bool&, const QStringList& f) {
      EXPECT_EQ(n, lines.size() + 1);
      lines << f.join('|');
    };
    file.OnBadLine = [&](TCSVTextFile&, int n, const QString& reason) { bad = QString::number(n) + ": " + reason; };
    const QString path = dir.filePath("lines.csv");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.bytes);
    out.close();
    file.Process(path);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(bad, c.bad);
    if (c.bad.isEmpty()) {
      EXPECT_EQ(TCSVTextFile::CountLines(path), c.lines.size());
    }
  }
  // The map's lines end the same way, and it may be UTF-8 too.
  TCSVTextFile file;
  file.LoadMapText("\xEF\xBB\xBFrecord property\rName\rrecord tenant\r\nName\nN\xC2\xBA\r");
  ASSERT_NE(file.FindRecord("property"), nullptr);
  EXPECT_EQ(file.FindRecord("property")->FieldNames(), QStringList{"Name"});
  EXPECT_EQ(file.FindRecord("tenant")->FieldNames(), (QStringList{"Name", QString::fromUtf8("N\u00ba")}));
}

TEST(CSVTextFile, UnreadableFilesRaise) {
  QTemporaryDir dir;
  TCSVTextFile file;
  EXPECT_THROW(file.Process(dir.filePath("missing.csv")), ECSVError);
  EXPECT_THROW(file.LoadMap(dir.filePath("CSVImport.map")), ECSVError);
  EXPECT_THROW(TCSVTextFile::CountLines(dir.path()), ECSVError);  // a folder
}

}  // namespace
}  // namespace csv
