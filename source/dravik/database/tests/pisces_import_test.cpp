// The PISCES import into the database, offscreen through the scripted
// prompter: the dialog, the rows it stores (derived by hand from the
// fixture), a second run, the reference and user checks that stop a run
// before any write, and the log.

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "../../analysis/tests/AnalysisFixture.h"
#include "DBImportPiscesFrm.h"
#include "ImportTestSupport.h"
#include "PISCESFile.h"
#include "PISCESImport.h"

namespace {

using importtest::Rows;

struct Choice {
  std::vector<int> rows;  // list positions to tick; empty: "All"
  bool byName = false;
  bool setUser = false;
  QString user;  // typed over "IMPORT" when not empty
};

class PiscesImportTest : public importtest::DatabaseFixture {
 protected:
  // Runs an import of `file`, answering its dialog with `choice`.
  void Run(const QString& file, const Choice& choice, const QString& screenshot = QString()) {
    m_prompt.dialogs.push_back([choice, screenshot](QDialog& d) {
      auto& f = dynamic_cast<TDBImportPiscesForm&>(d);
      if (choice.rows.empty()) {
        QTest::mouseClick(f.btnAll, Qt::LeftButton);
      } else {
        f.Properties->setFocus();
        for (int r : choice.rows) {
          QTest::keyClick(f.Properties, Qt::Key_Home);
          for (int i = 0; i < r; ++i) QTest::keyClick(f.Properties, Qt::Key_Down);
          QTest::keyClick(f.Properties, Qt::Key_Space);
        }
      }
      if (choice.byName) QTest::mouseClick(f.btnNameRef, Qt::LeftButton);
      if (choice.setUser) QTest::mouseClick(f.btnSetUser, Qt::LeftButton);
      if (!choice.user.isEmpty()) {
        QTest::keyClick(f.txtUser, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.txtUser, choice.user);
      }
      if (!screenshot.isEmpty()) importtest::Screenshot(d, screenshot);
      QTest::mouseClick(f.btnOK, Qt::LeftButton);
      return d.result();
    });
    m_prompt.answers.push_back(Answer::Yes);  // "Proceed and import n properties?"
    ExpectLogWindow(&m_logCaption, &m_logLines);
    if (m_listAgain) m_prompt.dialogs.push_back(m_listAgain);  // after a run the database stopped
    TPISCESImport import(Data(), LogFile(), false, ImportFolder());
    import.ConfigureFileService = [](TPiscesFile & f) { f.SchemaPath = importtest::PiscesSchemas();
  };
  import.TEST_BeforeCommit = m_beforeCommit;
  import.Execute(file);
} QString LogFile() const {
  return m_conn.ConfigFolder() + "PISCESImport.log";
}
QString FixtureFile() { return Write("two.pie", importtest::Fixture("two_properties_15.pie")); }

QString m_logCaption;
QStringList m_logLines;
std::function<void()> m_beforeCommit;
std::function<int(QDialog&)> m_listAgain;
};  // namespace

const QStringList kPropertyColumns = {"Name",     "Number",    "Revision", "ActiveRevision",
                                      "Address1", "Address3",  "Postcode", "Sector",
                                      "Region",   "Portfolio", "Fund"};
const QStringList kValuationColumns = {"PropertyID", "Revision", "Priority", "User"};

TEST_F(PiscesImportTest, ByNumberStoresEachPropertyAsItsFirstRevision) {
  Run(FixtureFile(), {}, "database_import_pisces");
  // The list is sorted by name: Harbour House (N-1) is listed, read and
  // stored first although the file holds Mill Yard first.
  EXPECT_EQ(
      Rows(Data().PropertyData().Table, kPropertyColumns),
      (std::vector<QStringList>{{"Harbour House", "N-1", "0", "0", "12 Quay Street", "Bristol",
                                 "BS1 4QA", "Retail", "South West", "Main", "Core"},
                                {"Mill Yard", "N-2", "0", "0", "4 Canal Road", "Leeds", "LS1 1AA",
                                 "Industrial", "North", "Main", "Growth"}}));
  TzrTable& v = Data().ValuationData().Table;
  const auto ids = Rows(Data().PropertyData().Table, {"ID"});
  EXPECT_EQ(Rows(v, kValuationColumns),
            (std::vector<QStringList>{{ids[0][0], "0", "3", ""}, {ids[1][0], "0", "3", ""}}));
  v.First();
  EXPECT_EQ(db::FromDays(db::DateTime(v.FieldByName("ValuationDate"))).date(), QDate(2024, 6, 24));
  EXPECT_EQ(db::FromDays(db::DateTime(v.FieldByName("ModifiedDate"))).date(), QDate::currentDate());
  const auto blobs = Rows(v, {"ValuationDataID"});
  EXPECT_EQ(StoredPropertyName(blobs[0][0].toInt()), "Harbour House");
  EXPECT_EQ(StoredPropertyName(blobs[1][0].toInt()), "Mill Yard");
  // "Main" is listed once; empty lists get nothing.
  EXPECT_EQ(Rows(Data().LookupData().Table, {"Name", "Value"}),
            (std::vector<QStringList>{{"Portfolio", "Main"},
                                      {"Sector", "Retail"},
                                      {"Region", "South West"},
                                      {"Fund", "Core"},
                                      {"Sector", "Industrial"},
                                      {"Region", "North"},
                                      {"Fund", "Growth"}}));
  EXPECT_EQ(m_prompt.questions, QStringList{"Proceed and import 2 properties?"});
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Import Completed."});
  EXPECT_EQ(m_logCaption, "PISCES Import");
  ASSERT_GE(m_logLines.size(), 10);
  EXPECT_TRUE(m_logLines[0].startsWith("-------------------- PISCES Import: "))
      << m_logLines[0].toStdString();
  EXPECT_EQ(m_logLines[1], "--- Importing from PISCES file " + Path("two.pie") + " ---");
  EXPECT_TRUE(
      m_logLines[2].startsWith("Property Name: Harbour House -- Number: N-1 saved to file "));
  EXPECT_TRUE(m_logLines[2].endsWith("/0.tmp"));
  EXPECT_TRUE(m_logLines[3].startsWith("Property Name: Mill Yard -- Number: N-2 saved to file "));
  EXPECT_TRUE(m_logLines[3].endsWith("/1.tmp"));
  EXPECT_EQ(m_logLines.mid(4),
            (QStringList{"--- Importing into database ---", "Using Property Numbers as references",
                         "Created new property Name: Harbour House -- Number: N-1",
                         "Property Name: Harbour House -- Number: N-1 - Added Revision 0",
                         "Created new property Name: Mill Yard -- Number: N-2",
                         "Property Name: Mill Yard -- Number: N-2 - Added Revision 0",
                         "Import Completed."}));
  EXPECT_TRUE(LeftOver().isEmpty()) << LeftOver().join(' ').toStdString();
}

TEST_F(PiscesImportTest, SecondRunAddsTheNextRevisionAndMovesTheActiveOne) {
  Run(FixtureFile(), {{1}});                       // Mill Yard only
  Run(FixtureFile(), {{1}, false, true});          // again, signed IMPORT
  Run(FixtureFile(), {{1}, true, true, "admin"});  // by name, signed as oneself
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Revision", "ActiveRevision"}),
            (std::vector<QStringList>{{"Mill Yard", "2", "2"}}));
  EXPECT_EQ(Rows(Data().ValuationData().Table, {"Revision", "User"}),
            (std::vector<QStringList>{{"0", ""}, {"1", "IMPORT"}, {"2", "admin"}}));
  EXPECT_EQ(m_prompt.questions.first(), "Proceed and import 1 property?");
  // The second run's lines only; the file holds all three runs, each
  // closed by two empty lines.
  EXPECT_EQ(m_logLines.mid(3, 3),
            (QStringList{"--- Importing into database ---", "Using Property Names as references",
                         "Property Name: Mill Yard -- Number: N-2 - Added Revision 2"}));
  QFile log(LogFile());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray all = log.readAll();
  EXPECT_EQ(all.count("-------------------- PISCES Import: "), 3);
  EXPECT_EQ(all.count("Import Completed.\r\n\r\n\r\n"), 3);
}

TEST_F(PiscesImportTest, ByNameFindsTheRowOfThatNameAndKeepsItsNumber) {
  Run(FixtureFile(), {{0}});
  // Renamed numbers in the file: found by name, the row keeps its number.
  QByteArray renumbered = importtest::Fixture("two_properties_15.pie");
  renumbered.replace("Reference=\"N-1\"", "Reference=\"X-9\"");
  Run(Write("renumbered.pie", renumbered), {{0}, true});
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Number", "Revision"}),
            (std::vector<QStringList>{{"Harbour House", "N-1", "1"}}));
}

// Runs that stop before any write: nothing in TProperty, TValuation,
// TValuationData or TLookup, and the reason in the log. (Names equal but
// for case are listed in file order, so the later Harbour House is the
// duplicate.)
TEST_F(PiscesImportTest, ReferenceAndUserProblemsStopBeforeAnyWrite) {
  const int valuers = dbtest::AddGroup(Data(), "Valuers", 2, 3, false);
  dbtest::AddUser(Data(), "ANN", valuers, QString());
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    Choice choice;
    QStringList expected;  // the log's lines after "Using ... as references"
    QString box;
  };
  const Case cases[] = {
      {"numbers differing in case",
       "Reference=\"N-2\"",
       "Reference=\"n-1\"",
       {},
       {"ERROR: Duplicate Reference - Property Name: Mill Yard -- Number: n-1",
        "Missing or duplicate references.  Import Aborted."},
       "Missing or duplicate references.  Import Aborted."},
      {"missing number",
       "Reference=\"N-2\"",
       "Reference=\" \"",
       {},
       {"ERROR: Missing Reference - Property Name: Mill Yard -- Number:  ",
        "Missing or duplicate references.  Import Aborted."},
       "Missing or duplicate references.  Import Aborted."},
      {"names differing in case",
       "\"Mill Yard\"",
       "\"HARBOUR house\"",
       {{}, true},
       {"ERROR: Duplicate Reference - Property Name: Harbour House -- Number: N-1",
        "Missing or duplicate references.  Import Aborted."},
       "Missing or duplicate references.  Import Aborted."},
      {"another user's name",
       "",
       "",
       {{}, false, true, "ann"},
       {"The user name ann belongs to another user.  Import aborted."},
       "The user name ann belongs to another user.  Import aborted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_prompt.messages.clear();
    QByteArray bytes = importtest::Fixture("two_properties_15.pie");
    if (*c.from) bytes.replace(c.from, c.to);
    Run(Write("case.pie", bytes), c.choice);
    EXPECT_EQ(m_logLines.mid(6), c.expected);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{c.box});
    EXPECT_TRUE(Data().PropertyData().Table.IsEmpty());
    EXPECT_TRUE(Data().ValuationData().Table.IsEmpty());
    EXPECT_TRUE(Data().ValuationData().BlobTable.IsEmpty());
    EXPECT_TRUE(Data().LookupData().Table.IsEmpty());
    EXPECT_TRUE(LeftOver().isEmpty());
  }
}

TEST_F(PiscesImportTest, ANumberWithoutANameIsSkippedAndRolledBack) {
  QByteArray bytes = importtest::Fixture("two_properties_15.pie");
  // Mill Yard keeps no name at all: every source of a name is emptied.
  bytes.replace(
      "SecondaryAddressableObject=\"Mill Yard\" PrimaryAddressableObject=\"4\" Street=\"Canal "
      "Road\"",
      "Street=\"\"");
  bytes.replace("Unit A", "");
  Run(Write("noname.pie", bytes), {});
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Revision"}),
            (std::vector<QStringList>{{"Harbour House", "0"}}));
  EXPECT_EQ(Rows(Data().ValuationData().Table, {"ID"}).size(), 1u);
  EXPECT_TRUE(m_logLines.contains(
      "ERROR: Missing property reference (Name) was empty - property skipped."));
  // The skipped file's lookups went with its rollback.
  for (const QStringList& r : Rows(Data().LookupData().Table, {"Value"}))
    EXPECT_NE(r[0], "Industrial");
}

// A ticked property the reader cannot read is left out with the reader's
// reason, the property and the file in the log, and the count at the end;
// with nothing else ticked, no table changes.
TEST_F(PiscesImportTest, UnreadablePropertiesAreLeftOutWithTheirReason) {
  struct Case {
    const char* what;
    QByteArray from, to;
    QString name;  // as listed (second in name order)
    QString reason;
  } cases[] = {
      {"area index out of range", "Unit A\n",
       "Unit A\n<Area Index=\"1\" Nominal=\"10\">Ground</Area>"
       "<Area Index=\"2147483647\" Nominal=\"5\">Attic</Area>\n",
       "Mill Yard",
       "Area index 2147483647 out of range: a tenant holds 30 areas, the unit's lowest area index (1) going to the "
       "first: property N-2 \"Mill Yard\", unit 1 (tenant \"Jones Ltd\"), Area.Index, line 12."},
  };
  const QStringList before = importtest::AllTables(Data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompt.messages.clear();
    QByteArray bytes = importtest::Fixture("two_properties_15.pie");
    ASSERT_TRUE(bytes.contains(c.from));
    bytes.replace(c.from, c.to);
    const QString file = Write("bad.pie", bytes);
    Run(file, {{1}});
    EXPECT_TRUE(m_logLines.contains("ERROR: Property " + c.name + " of " + file + " left out: " + c.reason))
        << m_logLines.join('\n').toStdString();
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList{"1 of the 1 chosen properties could not be read and was left out."});
    EXPECT_EQ(importtest::AllTables(Data()), before);
  }
}

// Texts of the file that the valuation cannot hold whole no longer leave
// the property out: it is stored with what its fields keep, and the log
// names the property, the field and what was cut.
TEST_F(PiscesImportTest, TextsKeptInPartAreStoredAndLogged) {
  QByteArray bytes = importtest::Fixture("two_properties_15.pie");
  const QByteArray street(58, 'r');  // "4 " + 58 = an address line of 60
  ASSERT_TRUE(bytes.contains("\"Mill Yard\"") && bytes.contains("Street=\"Canal Road\""));
  bytes.replace("\"Mill Yard\"", "\"\xc5\x81\xc3\xb3" "d\xc5\xba Plaza\"")
      .replace("Street=\"Canal Road\"", "Street=\"" + street + "\"");
  const QString file = Write("cut.pie", bytes);
  Run(file, {{1}});
  const QString listed = QString::fromUtf8("\u0141\u00f3d\u017a Plaza");
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Number", "Address1", "Revision"}),
            (std::vector<QStringList>{{"?\u00f3d? Plaza", "N-2", "4 " + QString(45, 'r'), "0"}}));
  const QStringList warnings = {
      "WARNING: In property \"" + listed + "\", Property Name \"" + listed +
          "\" holds characters outside the Windows-1252 code page, each stored as \"?\": \u0141, \u017a.",
      "WARNING: In property \"" + listed + "\", Property Address1 \"4 " + QString(38, 'r') +
          "...\" is longer than 47 characters: its last 13 characters were cut."};
  ASSERT_GE(m_logLines.size(), 4);
  EXPECT_EQ(m_logLines.mid(2, 2), warnings) << m_logLines.join('\n').toStdString();
  EXPECT_TRUE(m_logLines[4].startsWith("Property Name: ?\u00f3d? Plaza -- Number: N-2 saved to file "));
  EXPECT_TRUE(m_logLines.contains("Import Completed."));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Import Completed."});
  // The log file holds the lines too, in UTF-8: it names the characters
  // the valuation lost, which Windows-1252 would write as "?" too.
  QFile log(LogFile());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains(warnings[0].toUtf8() + "\r\n"));
}

// Two capitalisation categories that the tenant's 31-character link cuts
// alike stay two types in the stored revision, and the log names the
// category as the file gives it, as cut and as stored. By hand: 10,000 / 5%
// + 20,000 / 8% = 200,000 + 250,000 = 450,000 (before: 375,000, both tenants
// at 8%).
TEST_F(PiscesImportTest, CategoriesCutAlikeAreStoredAsTwoTypesAndLogged) {
  QFile fixture(QString::fromUtf8(qgetenv("KELVO_SOURCE_DIR")) +
                "/source/Kelvo/pisces/tests/fixtures/retail_park_15.pie");
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  Run(Write("park.pie", fixture.readAll()), {});
  TzrTable& v = Data().ValuationData().Table;
  ASSERT_EQ(v.GetRecordCount(), 1);
  v.First();
  EXPECT_NEAR(v.FieldByName("Gross").AsFloat(), 450000, 1e-6);
  const QString renamed =
      "WARNING: In property \"Retail Park\", Tenant ActionName1 \"Northern Region Retail Warehouse Park - Unit B "
      "rates\" is longer than 31 characters: its last 21 characters were cut. As kept, \"Northern Region Retail "
      "Warehous\" is the name of another capitalisation type already, so it is named \"Northern Region Retail "
      "Wareho~2\" in its Captype record and in the ActionName1 of its tenants, a type of its own.";
  EXPECT_TRUE(m_logLines.contains(renamed)) << m_logLines.join('\n').toStdString();
  QFile log(LogFile());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains(renamed.toUtf8() + "\r\n"));
}

// A log an older version wrote in Windows-1252 is turned into UTF-8 before
// the run appends to it: the file stays in one encoding, its lines kept.
TEST_F(PiscesImportTest, AnOlderLogInWindows1252BecomesUtf8) {
  const QByteArray older = "Property Name: Caf\xe9 -- Number: N-7 - Added Revision 0\r\n\r\n\r\n";
  {
    QFile log(LogFile());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(older);
  }
  Run(FixtureFile(), {{0}});
  QFile log(LogFile());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray all = log.readAll();
  EXPECT_TRUE(all.startsWith("Property Name: Caf\xc3\xa9 -- Number: N-7 - Added Revision 0\r\n\r\n\r\n---"))
      << all.left(120).toStdString();
  EXPECT_EQ(all.count("-------------------- PISCES Import: "), 1);
}

// The log window belongs to the window that started the import and is
// centred on it.
TEST_F(PiscesImportTest, TheLogWindowIsCentredOnItsOwner) {
  QWidget owner;
  owner.setGeometry(100, 80, 900, 700);
  owner.show();
  m_prompt.dialogs.push_back([](QDialog& d) {
    QTest::mouseClick(dynamic_cast<TDBImportPiscesForm&>(d).btnAll, Qt::LeftButton);
    QTest::mouseClick(dynamic_cast<TDBImportPiscesForm&>(d).btnOK, Qt::LeftButton);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::Yes);
  QWidget* parent = nullptr;
  QPoint centre;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    parent = d.parentWidget();
    d.show();
    QCoreApplication::processEvents();
    centre = d.frameGeometry().center();
    d.hide();
    return int(QDialog::Rejected);
  });
  TPISCESImport import(Data(), LogFile(), false, ImportFolder(), &owner);
  import.ConfigureFileService = [](TPiscesFile& f) { f.SchemaPath = importtest::PiscesSchemas(); };
  import.Execute(FixtureFile());
  EXPECT_EQ(parent, &owner);
  const QPoint ownerCentre = owner.frameGeometry().center();
  // The window frame is guessed before the window shows, so a few pixels off.
  EXPECT_LE((centre - ownerCentre).manhattanLength(), 20) << centre.x() << "," << centre.y();
}

TEST_F(PiscesImportTest, DialogRefusalsAndCancelWriteNothing) {
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = dynamic_cast<TDBImportPiscesForm&>(d);
    EXPECT_FALSE(f.txtUser->isEnabled());
    EXPECT_EQ(f.txtUser->text(), "IMPORT");
    EXPECT_TRUE(f.btnNumberRef->isChecked());
    QTest::mouseClick(f.btnOK, Qt::LeftButton);  // nothing ticked
    EXPECT_TRUE(d.isVisible() || d.result() == 0);
    QTest::mouseClick(f.btnSetUser, Qt::LeftButton);
    EXPECT_TRUE(f.txtUser->isEnabled());
    QTest::mouseClick(f.btnAll, Qt::LeftButton);
    QTest::mouseClick(f.btnNone, Qt::LeftButton);
    EXPECT_EQ(f.CheckedCount(), 0);
    QTest::mouseClick(f.btnAll, Qt::LeftButton);
    QTest::mouseClick(f.btnOK, Qt::LeftButton);  // "No" to the question
    EXPECT_EQ(d.result(), 0);
    QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::No);
  const QString file = FixtureFile();
  {
    TPISCESImport import(Data(), LogFile(), false, ImportFolder());
    import.ConfigureFileService = [](TPiscesFile & f) { f.SchemaPath = importtest::PiscesSchemas();
  };
  import.Execute(file);
}
EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"No properties selected."});
EXPECT_EQ(m_prompt.questions, QStringList{"Proceed and import 2 properties?"});
EXPECT_TRUE(Data().PropertyData().Table.IsEmpty());
QFile log(LogFile());
ASSERT_TRUE(log.open(QIODevice::ReadOnly));
EXPECT_EQ(log.size(), 0);  // a cancelled run logs nothing
}

// Stores valuation files through the imports' own operation.
class ValuationFilesImport final : public TImport {
 public:
  using TImport::TImport;
  void Execute(const QString&) override {}
};

// A valuation whose DCF the engine refuses (150 years) would store its NPV
// and IRR as 0: it is left out with the property, the file and the reason,
// and the file after it is stored.
TEST_F(PiscesImportTest, AValuationWithARefusedDCFIsLeftOut) {
  const auto file = [this](const char* name, const char* years) {
    TKelvo k;
    MakeShopValuation(k);
    SetPropertyFields(k, {{"Name", name}, {"Number", name}, {"DCFYears", years}, {"DCFMonths", "0"}});
    const QString path = Path(QString::fromLatin1(name) + ".val");
    EXPECT_TRUE(k.SaveToFile(path));
    return path;
  };
  const QString longLane = file("Long Lane", "150");
  const QString shop = file("Shop Parade", "10");
  {
    ValuationFilesImport import(Data(), LogFile(), ImportFolder());
    import.ImportFiles(true, {longLane, shop}, QString());
  }
  const QString refusal = "Property Name: Long Lane -- Number: Long Lane in file " + longLane +
                          " not imported: the DCF period of 150 years 0 months is longer than the longest a DCF "
                          "covers, 100 years 11 months";
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({refusal, "Import Completed."}));
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Revision"}),
            (std::vector<QStringList>{{"Shop Parade", "0"}}));
  EXPECT_EQ(Rows(Data().ValuationData().Table, {"ID"}).size(), 1u);
  QFile log(LogFile());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromLatin1(log.readAll()).contains(refusal));
}

// A valuation's postcode holds 31 characters, the property row's 16: a file
// whose postcode is longer is left out with the property, the file and the
// reason (it used to be stored cut), whether its property is new or already
// there, and the files around it are stored.
TEST_F(PiscesImportTest, AValuationWithAPostcodeLongerThanItsColumnIsLeftOut) {
  const auto file = [this](const char* name, const char* postcode) {
    TKelvo k;
    MakeShopValuation(k);
    SetPropertyFields(k, {{"Name", name}, {"Number", name}, {"Postcode", postcode}});
    const QString path = Path(QString::fromLatin1(name) + "-" + QString::number(QString::fromLatin1(postcode).size()) + ".val");
    EXPECT_TRUE(k.SaveToFile(path));
    return path;
  };
  const QString shop = file("Shop Parade", "AB1 2CD");
  const QString longPost = file("Long Post", "ABCDEFGHIJ 1234567XY");  // 20 characters
  const QString shopAgain = file("Shop Parade", "ABCDEFGHIJ 12345678");  // 19, onto the row stored first
  for (const QStringList& run : {QStringList{shop}, QStringList{longPost, shopAgain}}) {
    ValuationFilesImport import(Data(), LogFile(), ImportFolder());
    import.ImportFiles(true, run, QString());
  }
  const QString refusal = " not imported: the Postcode \"%1\" is longer than 16 characters";
  const QStringList expected = {
      "Import Completed.",
      "Property Name: Long Post -- Number: Long Post in file " + longPost + refusal.arg("ABCDEFGHIJ 1234567XY"),
      "Property Name: Shop Parade -- Number: Shop Parade in file " + shopAgain + refusal.arg("ABCDEFGHIJ 12345678"),
      "Import Completed."};
  EXPECT_EQ(m_prompt.MessageTexts(), expected);
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Postcode", "Revision"}),
            (std::vector<QStringList>{{"Shop Parade", "AB1 2CD", "0"}}));
  EXPECT_EQ(Rows(Data().ValuationData().Table, {"ID"}).size(), 1u);
  EXPECT_EQ(Data().PropertyData().Table.State(), dsBrowse);
}

TEST_F(PiscesImportTest, OnlyAdministratorsImport) {
  Data().Admin = false;
  TPISCESImport import(Data(), LogFile(), false, ImportFolder());
  import.Execute(FixtureFile());
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"This needs administrator rights."});
  // The operation checks too, whoever calls it.
  import.ImportFiles(false, {FixtureFile()}, QString());
  EXPECT_EQ(m_prompt.messages.size(), 2u);
  EXPECT_TRUE(Data().PropertyData().Table.IsEmpty());
}

}  // namespace

namespace {

// A failure after the file's rows were written (raised at the hook before
// the commit): the file's transaction is rolled back, and the message and
// the log say the import stopped with nothing stored, and why; the list
// shows again (closed here).
TEST_F(PiscesImportTest, AFailureInsideAFileRollsItBackBeforeLeaving) {
  m_beforeCommit = [] { throw std::runtime_error("disk full"); };
  m_listAgain = [](QDialog&) { return int(QDialog::Rejected); };
  Run(FixtureFile(), {{0}});
  m_listAgain = nullptr;
  const QString stopped = "Import stopped: 0 of 1 property stored.\ndisk full";
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({stopped}));
  EXPECT_EQ(m_logLines.filter("Import stopped"), QStringList({"Import stopped: 0 of 1 property stored."}));
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Import PISCES data", "PISCES Import", "Import PISCES data"}));
  m_beforeCommit = nullptr;
  // Read again from the first row: the tables' buffers still show the rows.
  EXPECT_TRUE(Rows(Data().PropertyData().Table, {"ID"}).empty());
  EXPECT_TRUE(Rows(Data().ValuationData().Table, {"ID"}).empty());
  EXPECT_TRUE(Rows(Data().ValuationData().BlobTable, {"ID"}).empty());
  EXPECT_TRUE(Rows(Data().LookupData().Table, {"ID"}).empty());
  EXPECT_TRUE(LeftOver().isEmpty());
  // The database takes the next import as usual.
  m_prompt.dialogs.clear();
  Run(FixtureFile(), {{0}});
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Revision"}),
            (std::vector<QStringList>{{"Harbour House", "0"}}));
}

}  // namespace
