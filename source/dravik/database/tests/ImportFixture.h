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

using Fields = std::initializer_list<std::pair<const char*, const char*>>;

// A valuation file with these property fields: a shop let at 10,000 a
// year with three years to a review to its rental value of 15,000, cap type
// "Retail" at 7% (term) and 8% (reversion), valued on 1 January 2020, no
// purchase costs: the textbook term and reversion worth 175,087 gross.
inline QByteArray ShopValuation(Fields property) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  for (const auto& [name, value] :
       {std::pair<const char*, const char*>{"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}, {"NetRound", "1000"}})
    TKelvo::SetFieldString(p->FieldByName(name), value);
  for (const auto& [name, value] : property) TKelvo::SetFieldString(p->FieldByName(name), value);
  p->Post();
  const auto add = [](PDataSet* t, Fields fields) {
    t->Insert();
    for (const auto& [name, value] : fields) TKelvo::SetFieldString(t->FieldByName(name), value);
    t->Post();
  };
  add(k.CaptypeTable(), {{"Name", "Retail"}, {"CurrentRate", "7"}, {"ReversionaryRate", "8"}, {"ExcessRate", "10"}});
  add(k.TenantTable(), {{"Name", "Harbour Books Ltd"},
                        {"CurrentRent", "10000"},
                        {"TotERV", "15000"},
                        {"Gearing", "100"},
                        {"Frequency", "5"},
                        {"Date1", "01/01/2020"},
                        {"Amount1", "10,000"},
                        {"Date2", "01/01/2023"},
                        {"Amount2", "erv"},
                        {"ActionName1", "Retail"},
                        {"ActionPerc1", "100"},
                        {"LeaseStartDate", "01/01/2015"},
                        {"LeaseExpiryDate", "31/12/2034"}});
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
inline QStringList Rows(TzrTable& table, std::initializer_list<const char*> columns) {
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

// Renders a dialog into build/tests/screenshots/<name>.png.
inline void Screenshot(QWidget& w, const QString& name) {
  QDir().mkpath(QStringLiteral("screenshots"));
  QCoreApplication::processEvents();
  QImage image(w.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  w.render(&image);
  EXPECT_TRUE(image.save("screenshots/" + name + ".png")) << name.toStdString();
}

// Types into a line edit as a user does (clearing it first).
inline void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace importtest

#endif  // DRAVIK_DATABASE_TESTS_IMPORTFIXTURE_H
