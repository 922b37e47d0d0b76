// Pieces of the import tests: an empty in-process database with an
// administrator at the keys, a scripted prompter, a scratch folder, small
// valuation files, and the rows of a table as text.

#ifndef DRAVIK_DATABASE_TESTS_IMPORTFIXTURE_H
#define DRAVIK_DATABASE_TESTS_IMPORTFIXTURE_H

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <initializer_list>
#include <utility>

#include "../../output/tests/OutputFixture.h"
#include "DBTestSupport.h"
#include "Kelvo.h"

namespace importtest {

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(D().Connect());
    ASSERT_FALSE(D().DatabaseExists());
    D().Admin = true;
  }

  TMainData& D() { return *m_conn.data; }
  QString Path(const QString& rel) const { return m_dir.filePath(rel); }
  void WriteFile(const QString& rel, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(Path(rel)).path());
    QFile f(Path(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  dbtest::Connection m_conn;
  ScriptedPrompter m_prompt;
  QTemporaryDir m_dir;
};

// The bytes of a valuation file: the textbook shop of the output tests
// with these property fields (a name, number or address set there and not
// given here stays).
inline QByteArray ShopValuation(FieldValues property) {
  TKelvo k;
  MakeShopValuation(k, QString());
  SetProperty(k, property);
  QTemporaryDir dir;
  const QString file = dir.filePath("v.val");
  EXPECT_TRUE(k.SaveToFile(file));
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// The rows of a table, one line per row, its columns joined with "|":
// a column named "@X" is the date X as yyyy-MM-dd (empty when none), "#X"
// the number X with two decimals, others the text.
inline QStringList RowLines(TzrTable& table, std::initializer_list<const char*> columns) {
  QStringList lines;
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    QStringList cells;
    for (const char* c : columns) {
      if (c[0] == '@') {
        const double days = db::DateTime(table.FieldByName(c + 1));
        cells << (days == 0 ? QString() : db::FromDays(days).date().toString("yyyy-MM-dd"));
      } else if (c[0] == '#') {
        cells << QString::number(table.FieldByName(c + 1).AsFloat(), 'f', 2);
      } else {
        cells << db::Text(table, c);
      }
    }
    lines << cells.join('|');
  }
  return lines;
}

// The bytes of each revision's stored file, in the order of TValuation.
inline QList<QByteArray> StoredFiles(TMainData& d) {
  QList<QByteArray> files;
  TzrTable& v = d.ValuationData().Table;
  TzrTable& b = d.ValuationData().BlobTable;
  v.Open();
  b.Open();
  for (v.First(); !v.Eof(); v.Next()) {
    if (!b.Locate("ID", {int64_t(v.FieldByName("ValuationDataID").AsInteger())}, 0)) {
      files << QByteArray("(none)");
      continue;
    }
    const std::string bytes = b.FieldByName("Data").AsBytes();
    files << QByteArray(bytes.data(), qsizetype(bytes.size()));
  }
  return files;
}

using ::Screenshot;

// Types into a line edit as a user does (clearing it first).
inline void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace importtest

#endif  // DRAVIK_DATABASE_TESTS_IMPORTFIXTURE_H
