// Shared pieces of the import and export tests: a logged-in administrator
// over a new database, a sandbox folder for files, and readers of the
// stored rows.

#ifndef DRAVIK_DATABASE_TESTS_IMPORTTESTSUPPORT_H
#define DRAVIK_DATABASE_TESTS_IMPORTTESTSUPPORT_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <cstdlib>

#include "DBLookupDat.h"
#include "DBPropertyDat.h"
#include "DBSystemDat.h"
#include "DBTestSupport.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "Kelvo.h"
#include "PiscesForms.h"

namespace importtest {

inline QString FixtureDir() {
  const char* dir = std::getenv("KELVO_TEST_DIR");
  return QString::fromUtf8(dir ? dir : ".") + "/fixtures/";
}

inline QByteArray Fixture(const char* name) {
  QFile f(FixtureDir() + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

inline QString PiscesSchemas() {
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  return QString::fromUtf8(src ? src : "..") + "/source/Kelvo/pisces/tests/fixtures/schemas";
}

using ::Screenshot;

// The text of the columns of every row of an open table, in storage order.
inline std::vector<QStringList> Rows(TzrTable& t, const QStringList& columns) {
  std::vector<QStringList> out;
  for (t.First(); !t.Eof(); t.Next()) {
    QStringList row;
    for (const QString& c : columns) row << db::Text(t, c.toLatin1().constData());
    out.push_back(row);
  }
  return out;
}

// Every row of every application table, each column as text (BLOBs and
// memos as their bytes), headed by the table's name: equal before and after
// a run that must change nothing.
inline QStringList AllTables(TMainData& d) {
  QStringList out;
  for (TzrTable* t : {&d.SystemData().Table, &d.PropertyData().Table, &d.LookupData().Table,
                      &d.ValuationData().Table, &d.ValuationData().BlobTable, &d.UserData().Table,
                      &d.UserData().UserGroupTable}) {
    if (!t->Active()) t->Open();
    out << "[" + QString::fromStdString(t->TableName()) + "]";
    for (t->First(); !t->Eof(); t->Next()) {
      QStringList cells;
      for (const TFieldDef& def : t->FieldDefs) {
        const TField& f = t->FieldByName(def.name);
        const bool bytes = def.dataType == ftBlob || def.dataType == ftMemo;
        cells << QString::fromLatin1(QByteArray::fromStdString(bytes ? f.AsBytes() : f.AsString()).toHex());
      }
      out << cells.join('|');
    }
  }
  return out;
}

// A database with its administrator logged in, and a folder for files.
class DatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TKelvo::SetDateSeparator('/');
    m_conn.OpenNew();
    Data().UserName = "ADMIN";
    Data().Admin = true;
  }
  TMainData& Data() { return *m_conn.data; }
  QString Path(const QString& rel) const { return m_files.filePath(rel); }
  QString Write(const QString& rel, const QByteArray& bytes) {
    EXPECT_TRUE(kelvo::WriteFileAtomically(Path(rel), bytes));
    return Path(rel);
  }
  QString ImportFolder() const { return Path("tmp/Import/"); }
  // The run folders left in the import folder (none once a run ended).
  QStringList LeftOver() const {
    return QDir(ImportFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }
  // Answers the log window, keeping its caption and lines. The run's
  // temporary files are gone by the time the log is shown.
  void ExpectLogWindow(QString* caption, QStringList* lines) {
    m_prompt.dialogs.push_back([this, caption, lines](QDialog& d) {
      EXPECT_TRUE(LeftOver().isEmpty()) << "left while the log is shown: " << LeftOver().join(' ').toStdString();
      auto& form = dynamic_cast<TPiscesMsgForm&>(d);
      *caption = form.windowTitle();
      *lines = form.Messages->toPlainText().split('\n');
      return int(QDialog::Rejected);
    });
  }
  // The valuation stored in a TValuationData row, loaded.
  QString StoredPropertyName(int valuationDataID) {
    TzrTable& b = Data().ValuationData().BlobTable;
    if (!b.Locate("ID", {int64_t(valuationDataID)}, 0)) return "(no blob)";
    const std::string bytes = Data().ValuationData().BlobTableData().AsBytes();
    const QString file = Write("stored.val", QByteArray(bytes.data(), qsizetype(bytes.size())));
    TKelvo k;
    if (!k.LoadFromFile(file)) return "(not loadable)";
    k.PropertyTable()->First();
    return TKelvo::FieldAsString(k.PropertyTable()->FieldByName("Name"));
  }

  dbtest::Connection m_conn;
  QTemporaryDir m_files;
  ScriptedPrompter m_prompt;
};

}  // namespace importtest

#endif  // DRAVIK_DATABASE_TESTS_IMPORTTESTSUPPORT_H
