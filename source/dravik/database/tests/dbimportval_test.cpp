// The import of valuation files into a new database, driven as a user
// drives the dialog (offscreen, through the scripted prompter), over a small
// tree: two files of one property name and number, a property without a
// name, a file that is no valuation, a folder with "." in its name, a
// hidden folder and file, and a link looping back to the top; and files
// passed over with the reason (a refused DCF, a text too long, a file cut
// short).

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "DBFolderEdit.h"
#include "DBImportValFrm.h"
#include "ImportFixture.h"
#include "../../../Kelvo/tests/ValFiles.h"

namespace {

using importtest::RowLines;

class ImportValTest : public importtest::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    m_kings = importtest::ShopValuation({{"Name", " Kings Parade "},
                                         {"Number", "P-17"},
                                         {"Address1", "1 High Street"},
                                         {"Portfolio", "Core"},
                                         {"Sector", "Retail"},
                                         {"Other", "Not listed"}});
    m_unnamed = importtest::ShopValuation(
        {{"Name", ""}, {"Number", ""}, {"Address1", ""}, {"Sector", "Retail"}});
    m_quay = importtest::ShopValuation(
        {{"Name", "Quay"}, {"Number", ""}, {"Address1", ""}, {"Region", "South West"}});
    WriteFile("vals/a.val", m_kings);
    WriteFile("vals/b.val", m_kings);
    // As long as a valuation's header, with no record after it: no
    // valuation, and not damaged.
    WriteFile("vals/bad.val", QByteArray("not a valuation ").repeated(9).left(136));
    WriteFile("vals/notes.txt", m_quay);
    WriteFile("vals/unnamed.v2.val", m_unnamed);
    WriteFile("vals/sub.folder/c.val", m_quay);
    WriteFile("vals/.hidden/d.val", m_quay);
    WriteFile("vals/.e.val", m_quay);
    ASSERT_TRUE(QFile::link(Path("vals"), Path("vals/sub.folder/loop")));
    m_form = std::make_unique<TDBImportValForm>(D(), Path("vals"));
    m_form->Clock = [] { return QDateTime(QDate(2026, 3, 10), QTime(15, 30)); };
    m_form->show();
  }

  void Import(const QString& path, bool subfolders) {
    importtest::Type(m_form->Path->Edit, path);
    if (m_form->Subfolders->isChecked() != subfolders)
      QTest::keyClick(m_form->Subfolders, Qt::Key_Space);
    QTest::mouseClick(m_form->cmdImport, Qt::LeftButton);
  }
  QStringList Properties() {
    return RowLines(D().PropertyData().Table, {"ID", "Name", "Number", "Revision", "Address1"});
  }

  QByteArray m_kings, m_unnamed, m_quay;
  std::unique_ptr<TDBImportValForm> m_form;
};

// The whole tree: files in name order, the second "Kings Parade" and its
// number suffixed with its own ID, the unnamed property under its file name
// up to the first ".", empty numbers never suffixed; nothing from the hidden
// folder or file, the text file or the file that is no valuation, and the
// loop not followed.
TEST_F(ImportValTest, ImportsTheTreeInNameOrder) {
  Import(Path("vals"), true);
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join("; ").toStdString();
  EXPECT_EQ(Properties(), QStringList({"1|Kings Parade|P-17|0|1 High Street",
                                       "2|Kings Parade-2|P-17-2|0|1 High Street", "3|unnamed||0|",
                                       "4|Quay||0|"}));
  EXPECT_EQ(RowLines(D().ValuationData().Table, {"PropertyID", "Revision", "Priority", "User",
                                             "@ValuationDate", "@ModifiedDate", "File"}),
            QStringList({"1|0|3||2020-01-01|2026-03-10|", "2|0|3||2020-01-01|2026-03-10|",
                         "3|0|3||2020-01-01|2026-03-10|", "4|0|3||2020-01-01|2026-03-10|"}));
  EXPECT_EQ(importtest::StoredFiles(D()), QList<QByteArray>({m_kings, m_kings, m_unnamed, m_quay}));
  // The results of the calculated valuation: the textbook shop is worth
  // 175,087 gross.
  for (const QString& gross : RowLines(D().ValuationData().Table, {"#Gross"}))
    EXPECT_NEAR(gross.toDouble(), 175087, 0.5);
  // No active revision until the revision checks set it.
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"ActiveRevision"}), QStringList({"", "", "", ""}));
  // The new rows' lists feed the lookups, each pair once; "Other" does not.
  EXPECT_EQ(RowLines(D().LookupData().Table, {"Name", "Value"}),
            QStringList({"Portfolio|Core", "Sector|Retail", "Region|South West"}));
  EXPECT_EQ(m_form->cmdImport->text(), "&Import");
  EXPECT_EQ(m_form->lblFileName->text(), "c.val");
}

// A valuation date the calendar lacks (31 February) is stored as no date,
// not moved to the month's last day, and named after the run; a real one is
// kept.
TEST_F(ImportValTest, AnImpossibleValuationDateStoresNone) {
  QDir(Path("dates")).mkpath(".");
  for (const auto& [file, date] : {std::pair{"a.val", 20240231}, std::pair{"b.val", 20240229}}) {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(Path("vals/a.val")));
    PDataSet* p = k.PropertyTable();
    p->First();
    p->Edit();
    p->FieldByName("ValuationDate")->SetAsDate(date);
    p->Post();
    ASSERT_TRUE(k.SaveToFile(Path(QStringLiteral("dates/") + file)));
  }
  Import(Path("dates"), false);
  EXPECT_EQ(RowLines(D().ValuationData().Table, {"@ValuationDate"}), QStringList({"", "2024-02-29"}));
  // Stored as none, and said so after the run.
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"These valuations were imported without a valuation date, theirs being no date:\n" +
                        QDir::toNativeSeparators(Path("dates/a.val")) + ": the valuation date 20240231 is no date"});
}

// The typed path: a folder (with or without a "." in its name, with or
// without a trailing "/"), or a folder followed by a file mask.
TEST_F(ImportValTest, PathIsAFolderOrAFolderWithAMask) {
  struct Case {
    const char* path;
    bool subfolders;
    QStringList names;
  };
  const Case cases[] = {
      {"vals", false, {"Kings Parade", "Kings Parade-2", "unnamed"}},
      {"vals/", false, {"Kings Parade", "Kings Parade-2", "unnamed"}},
      {"vals/sub.folder", false, {"Quay"}},
      {"vals/?.val",
       true,
       {"Kings Parade", "Kings Parade-2", "Quay"}},  // the mask holds in the sub-folders too
      {"vals/*.txt", false, {"Quay"}},
      {"vals/A.VAL", false, {"Kings Parade"}},  // masks match without regard to case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    D().DropTables();
    Import(Path(c.path), c.subfolders);
    QStringList names = RowLines(D().PropertyData().Table, {"Name"});
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ImportValTest, RefusalsLeaveTheDatabaseWithoutTables) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString path;
    QString message;
  };
  const Case cases[] = {
      {"missing folder", [] {}, Path("nowhere/"), "Folder not found: " + Path("nowhere/")},
      {"no folder", [] {}, QString(), "No folder specified."},
      {"not an administrator", [this] { D().Admin = false; }, Path("vals"),
       "This needs administrator rights."},
      {"a database in use", [this] { D().CreateDatabase(); }, Path("vals"),
       "The database already holds tables. An import fills only a new, empty database."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D().DropTables();
    D().Admin = true;
    m_prompt.messages.clear();
    c.arrange();
    const bool hadTables = D().DatabaseExists();
    Import(c.path, true);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({c.message}));
    EXPECT_EQ(D().DatabaseExists(), hadTables);
    if (hadTables) {
      EXPECT_EQ(Properties(), QStringList());
    }
  }
}

// A file whose DCF the engine refuses (150 years) would store its NPV and
// IRR as 0: it is passed over, the files around it are imported, and the
// message after the run names it with the reason.
TEST_F(ImportValTest, AFileWithARefusedDCFIsListedNotImported) {
  WriteFile("long/a.val", m_kings);
  WriteFile("long/b.val", importtest::ShopValuation({{"Name", "Long Lane"}, {"DCFYears", "150"}, {"DCFMonths", "0"}}));
  WriteFile("long/c.val", m_quay);
  Import(Path("long"), false);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"These valuations were not imported, their DCF being refused:\n" +
                        QDir::toNativeSeparators(Path("long/b.val")) +
                        ": the DCF period of 150 years 0 months is longer than the longest a DCF covers, "
                        "100 years 11 months"});
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"Name"}), QStringList({"Kings Parade", "Quay"}));
  EXPECT_EQ(importtest::StoredFiles(D()), QList<QByteArray>({m_kings, m_quay}));
}

// A file whose postcode (31 characters in a valuation) or name (a file's
// name stands in for an empty one) is longer than its property column (16,
// 128) is passed over, never stored cut; the files around it are imported
// and the message after the run names it with the column and the limit.
TEST_F(ImportValTest, AFileWithATextLongerThanItsColumnIsListedNotImported) {
  const QString name130 = QString(130, 'n');
  WriteFile("long/a.val", m_kings);
  WriteFile("long/b.val", importtest::ShopValuation({{"Name", "Long Post"}, {"Postcode", "ABCDEFGHIJ 1234567XY"}}));
  WriteFile("long/" + name130 + ".val", importtest::ShopValuation({{"Name", ""}}));
  WriteFile("long/c.val", m_quay);
  Import(Path("long"), false);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"These valuations were not imported, a text being longer than the database holds:\n" +
                        QDir::toNativeSeparators(Path("long/b.val")) +
                        ": the Postcode \"ABCDEFGHIJ 1234567XY\" is longer than 16 characters\n" +
                        QDir::toNativeSeparators(Path("long/" + name130 + ".val")) + ": the Name \"" +
                        QString(40, 'n') + "...\" is longer than 128 characters"});
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"Name"}), QStringList({"Kings Parade", "Quay"}));
  EXPECT_EQ(importtest::StoredFiles(D()), QList<QByteArray>({m_kings, m_quay}));
}

// A file cut short would be stored as if it were the whole valuation: it is
// passed over and named after the run with the kind of record in which it
// ends, also one cut inside its first record's header or inside the header
// of the file, and an empty one, of which nothing loads, and one whose
// reading stops before its end. One whose last record is shorter than
// today's (an older version's) is whole, and is imported as it is.
TEST_F(ImportValTest, AFileCutShortIsListedNotImported) {
  // The shop valuation ends with its cap type's 366-byte chunk; the older
  // file has it as a 300-byte record (chunk size 308 = 0x134).
  const qsizetype captypeAt = m_quay.size() - 366;
  ASSERT_EQ(m_quay.mid(captypeAt, 4), QByteArray::fromHex("02006e01"));
  QByteArray older = m_quay.left(captypeAt + 8 + 300);
  older[captypeAt + 2] = char(0x34);
  older[captypeAt + 3] = char(0x01);
  WriteFile("cut/a.val", m_kings.left(m_kings.size() - 100));
  WriteFile("cut/b.val", older);
  WriteFile("cut/c.val", m_kings.left(136 + 4));
  WriteFile("cut/d.val", valfiles::ExampleSecondSizeZero());
  WriteFile("cut/e.val", "");
  WriteFile("cut/f.val", m_kings.left(5));
  Import(Path("cut"), false);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"These valuations were not imported, as this version cannot read their file whole:\n" +
                        QDir::toNativeSeparators(Path("cut/a.val")) +
                        ": it ends inside a capitalisation type record\n" +
                        QDir::toNativeSeparators(Path("cut/c.val")) + ": it ends inside the property record\n" +
                        QDir::toNativeSeparators(Path("cut/d.val")) +
                        ": record 2 (at byte 5764) gives its size as 0: reading stops there, 18604 bytes before "
                        "the end of the file\n" +
                        QDir::toNativeSeparators(Path("cut/e.val")) + ": it is empty\n" +
                        QDir::toNativeSeparators(Path("cut/f.val")) +
                        ": it ends inside its 136-byte header, before its first record"});
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"Name"}), QStringList({"Quay"}));
  EXPECT_EQ(importtest::StoredFiles(D()), QList<QByteArray>({older}));
}

// A cancel confirmed while the first file is stored stops the walk before
// the next one; what was committed stays. Closing is refused while it runs.
TEST_F(ImportValTest, CancelStopsBeforeTheNextFile) {
  int files = 0;
  bool closedWhileRunning = false;
  m_form->Clock = [&] {
    if (++files == 1) {
      m_form->reject();
      closedWhileRunning = !m_form->isVisible();
      QTest::mouseClick(m_form->cmdImport, Qt::LeftButton);  // "Cancel"
    }
    return QDateTime(QDate(2026, 3, 10), QTime(15, 30));
  };
  m_prompt.answers = {Answer::Yes};
  Import(Path("vals"), true);
  EXPECT_EQ(m_prompt.questions, QStringList({"Are you sure you want to cancel?"}));
  EXPECT_FALSE(closedWhileRunning);
  EXPECT_EQ(Properties(), QStringList({"1|Kings Parade|P-17|0|1 High Street"}));
  EXPECT_EQ(files, 1);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"Import cancelled. 1 valuation file was stored, each whole; the last one stored: " +
                         QDir::toNativeSeparators(Path("vals/a.val")) + "."}));
  EXPECT_EQ(m_form->cmdImport->text(), "&Import");
  EXPECT_TRUE(m_form->cmdClose->isEnabled());
}

// The connection lost in the middle of the second file (raised where its
// rows are written): the message says where the import stopped, how many
// files it stored and the last one, as the database holds them, and tells
// the loss in the program's words.
TEST_F(ImportValTest, ALostConnectionStopsTheImportSayingHowFarItCame) {
  int files = 0;
  m_form->Clock = [&] {
    if (++files == 2) throw EzrDatabaseError(zrecLostCommunication, "Lost communication with network server.");
    return QDateTime(QDate(2026, 3, 10), QTime(15, 30));
  };
  Import(Path("vals"), false);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"The import stopped at b.val. 1 valuation file was stored, each whole; the last one "
                         "stored: " +
                         QDir::toNativeSeparators(Path("vals/a.val")) + ".\n" +
                         LostConnectionText(LostDuring::Action)}));
  EXPECT_EQ(Properties(), QStringList({"1|Kings Parade|P-17|0|1 High Street"}));
}

TEST_F(ImportValTest, BrowseChoosesTheFolder) {
  m_prompt.folderNames = {Path("vals/sub.folder")};
  QTest::mouseClick(m_form->Path->Browse, Qt::LeftButton);
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Select Directory"}));
  QTest::mouseClick(m_form->cmdImport, Qt::LeftButton);
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"Name"}), QStringList({"Quay"}));
}

TEST_F(ImportValTest, PictureOfTheDialog) {
  QTest::keyClick(m_form->Subfolders, Qt::Key_Space);
  importtest::Screenshot(*m_form, "database_import_val_files");
}

}  // namespace
