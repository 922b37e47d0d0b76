// The program's writes against a database server of an earlier release
// (EarlierServerFixture.h: the plain layouts alone, and query results that
// number their AUTOINC columns, as those servers' engines did), run as the
// user runs them: a new property, a save as a new revision, a save over
// it, Save As a new property, the browser's Revalue and Delete, and the
// imports. Each is stored whole with
// nothing said and no request refused, and what the program asks of the
// server is compared with what the program of that release (90cd346) asked
// of it for the same writes, recorded from that program against that
// release's server: the same statements, the same rows in the same
// transactions, and the same values given to the numbered columns (0 on
// every insert, for the server to number, but for the older database's
// property IDs, kept, and its counter set past them). This program reads
// the user's rights as stored at the start of each write (by an inner
// join, as that release's reports joined these tables), and a new
// revision's row goes in once, after its file's row and linked to it, where
// that release's program inserted it first and linked it by a second
// write.

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <map>
#include <set>

#include "../../analysis/tests/AnalysisFixture.h"
#include "CSVImport.h"
#include "DBFolderEdit.h"
#include "DBImportCSVFrm.h"
#include "DBImportFrm.h"
#include "DBImportPiscesFrm.h"
#include "DBImportValFrm.h"
#include "DBPropertyDialog.h"
#include "DBSaveAsDialogFrm.h"
#include "EarlierServerFixture.h"
#include "ImportTestSupport.h"
#include "LostServerFixture.h"
#include "PISCESFile.h"
#include "PISCESImport.h"
#include "PiscesForms.h"

namespace {

using earlierserver::Request;

// The requests that write or run a statement, as lines: "TProperty insert
// ID 0", "TValuation modify ID 3", "TProperty AutoIncSet 12", "SQL ...",
// "TransactionStartWith", "TransactionCommit".
QStringList Writes(const std::vector<Request>& requests) {
  QStringList out;
  for (const Request& r : requests) {
    const QString table = QString::fromStdString(r.table);
    const QString id = r.autoInc ? " ID " + QString::number(*r.autoInc) : QString();
    if (r.message == "RecordInsert")
      out << table + " insert" + id;
    else if (r.message == "RecordModify")
      out << table + " modify" + id;
    else if (r.message == "RecordDelete")
      out << table + " delete";
    else if (r.message == "AutoIncSet")
      out << table + " AutoIncSet " + QString::number(r.autoInc.value_or(-1));
    else if (!r.sql.empty())
      out << "SQL " + QString::fromStdString(r.sql);
    else if (r.message.starts_with("Transaction") && r.message != "TransactionGetLevel" &&
             r.message != "TransactionCorrupted")
      out << QString::fromStdString(r.message);
    else if (r.message == "RecordInsertBatch" || r.message == "DeleteRecords" ||
             r.message == "TableBuild" || r.message == "TableEmpty" || r.message == "TableDelete" ||
             r.message == "TableRestructure")
      out << table + " " + QString::fromStdString(r.message);
  }
  return out;
}

// The requests the server refused: anything but success, the answers of a
// walk or a search that met no record or a row just deleted (as that
// release's program met them too), and of the look at the transaction
// level by which the program finds its connection there.
QStringList Refused(const std::vector<Request>& requests) {
  static const std::set<int32_t> fine = {0,
                                         zrecAtBeginningOfTable,
                                         zrecAtEndOfTable,
                                         zrecNoCurrentRecord,
                                         zrecRecordNotFound,
                                         zrecRecordDeleted,
                                         zrecEndOfBlob};
  QStringList out;
  for (const Request& r : requests)
    if (!fine.count(r.code) &&
        !(r.message == "TransactionGetLevel" && r.code == zrecNoTransactionInProgress))
      out << QString::fromStdString(r.message + " " + r.table + r.sql + " -> " +
                                    std::to_string(r.code));
  return out;
}

class EarlierServerTest : public lostserver::LostServerTest {
 protected:
  void SetUp() override {
    LostServerTest::SetUp();
    if (HasFatalFailure()) return;
    m_earlier = std::make_unique<earlierserver::TEarlierServer>(m_folder.path());
    ASSERT_TRUE(m_earlier->Started());
    ASSERT_TRUE(kelvo::WriteFileAtomically(m_startup->Options->DataDir + "database.ini",
                                           m_earlier->Ini().toUtf8()));
    if (!m_makeDatabase) return;
    // The database, made by another program.
    dbtest::Connection c(m_earlier->Ini());
    dbtest::PushLogin(m_prompt, "admin", "root");
    ASSERT_TRUE(c.data->Connect());
    c.data->CreateDatabase();
    ASSERT_TRUE(c.data->OpenTables());
  }
  void TearDown() override {
    LostServerTest::TearDown();
    m_earlier.reset();
  }

  // Runs `write`; what it asked of the server, after the check that the
  // server refused none of it and that it said `said` alone.
  QStringList Run(const std::function<void()>& write, const QStringList& said = {}) {
    m_earlier->Take();
    m_prompt.messages.clear();
    write();
    const std::vector<Request> requests = m_earlier->Take();
    EXPECT_EQ(Refused(requests), QStringList());
    EXPECT_EQ(m_prompt.MessageTexts(), said);
    EXPECT_TRUE(m_prompt.dialogs.empty());
    return Writes(requests);
  }
  // A file of the folder, written.
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = m_folder.filePath("files/" + name);
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(kelvo::WriteFileAtomically(path, bytes));
    return path;
  }
  // The textbook shop's valuation file, named.
  QByteArray ShopFile(const QString& name, const QString& number) {
    TKelvo k;
    MakeShopValuation(k);
    PDataSet& record = *k.PropertyTable();
    record.First();
    record.Edit();
    TKelvo::SetFieldString(record.FieldByName("Name"), name);
    TKelvo::SetFieldString(record.FieldByName("Number"), number);
    record.Post();
    return EngineFile(k);
  }
  // The log window of an import, closed.
  void CloseLogWindow() {
    m_prompt.dialogs.push_back([](QDialog& d) {
      EXPECT_NE(dynamic_cast<TPiscesMsgForm*>(&d), nullptr);
      return int(QDialog::Rejected);
    });
  }

  bool m_makeDatabase = true;
  QTemporaryDir m_folder;
  std::unique_ptr<earlierserver::TEarlierServer> m_earlier;
};

// The rights of the user as stored now, read at the start of each write.
const QString kRights =
    "SQL SELECT TUserGroup.SavePriority, TUserGroup.DeletePriority, TUserGroup.Admin FROM "
    "TUserGroup INNER JOIN "
    "TUser ON TUserGroup.ID = TUser.UserGroupID WHERE TUser.\"User\" = ?";

QStringList WithoutRights(QStringList writes) {
  writes.removeAll(kRights);
  return writes;
}

// That release's writes with each new revision's row posted once: its
// insert, its file's row and the link written to it become the file's row,
// then the revision's row, linked.
QStringList PostedOnce(QStringList writes) {
  for (qsizetype i = 0; i + 2 < writes.size(); ++i)
    if (writes[i] == "TValuation insert ID 0" && writes[i + 1] == "TValuationData insert ID 0" &&
        writes[i + 2].startsWith("TValuation modify ID ")) {
      writes[i] = "TValuationData insert ID 0";
      writes[i + 1] = "TValuation insert ID 0";
      writes.removeAt(i + 2);
    }
  return writes;
}

// A new database as the program makes it: the tables, the administrator's
// group and user, the version row.
const QStringList kNewDatabase = {"TVersion TableBuild",
                                  "TSystem TableBuild",
                                  "TSystem insert",
                                  "TUserGroup TableBuild",
                                  "TUser TableBuild",
                                  "TransactionStartWith",
                                  "TUserGroup insert ID 0",
                                  "TUserGroup modify ID 1",
                                  "TUser insert ID 0",
                                  "TUser modify ID 1",
                                  "TransactionCommit",
                                  "TLookup TableBuild",
                                  "TProperty TableBuild",
                                  "TValuation TableBuild",
                                  "TValuationData TableBuild",
                                  "SQL select * from TVersion order by Version desc",
                                  "TVersion insert"};

// An imported property in its own transaction: the property's row, its
// lookup values (`lookups`: "+" one looked up and added, "=" one looked up
// and there), the row written again, its revision, its file's row, the
// link.
QStringList ImportedProperty(int id, const QString& lookups) {
  const QString lookup = QStringLiteral("SQL SELECT * FROM TLookup WHERE Name= ? AND Value=?");
  QStringList out = {"TransactionStartWith", "TProperty insert ID 0"};
  for (const QChar c : lookups) {
    out << lookup;
    if (c == '+') out << "TLookup insert ID 0";
  }
  const QString n = QString::number(id);
  return out << "TProperty modify ID " + n << "TValuation insert ID 0"
             << "TValuationData insert ID 0"
             << "TValuation modify ID " + n << "TransactionCommit";
}

TEST_F(EarlierServerTest, TheWindowsWritesAreStoredAsThatReleasesProgramStoredThem) {
  Start();
  ASSERT_FALSE(HasFatalFailure());

  // File > New: "Quay Works".
  const QStringList created = Run([&] {
    m_prompt.dialogs.push_back([](QDialog& d) {
      dbtest::ShowForInput(d);
      auto& f = dynamic_cast<TDBPropertyDialog&>(d);
      dbtest::KeyClicks(f.Name, QStringLiteral("Quay Works"));
      dbtest::KeyClicks(f.Number, QStringLiteral("QW1"));
      dbtest::Click(f.btnOK);
      return d.result();
    });
    m_main->Action("FileNew")->trigger();
  });
  TProjectForm* form = m_main->GetActiveProjectForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Quay Works - Revision 0");
  const int propertyID = form->PropertyID;

  // A note changed, saved as a new revision made active.
  const QStringList newRevision = Run([&] {
    AddCost("Repairs");
    AnswerSave(true);
    m_main->Action("DBFileSave")->trigger();
  });
  EXPECT_EQ(form->windowTitle(), "Quay Works - Revision 1");
  EXPECT_FALSE(form->IsModified());
  lostserver::Stored stored = Read(propertyID, form->ValuationID);
  EXPECT_EQ(stored.revisions, 1);
  EXPECT_EQ(stored.active, 1);
  EXPECT_EQ(stored.rows, 2);
  EXPECT_EQ(stored.file, EngineFile(form->GetKelvo()));

  // Changed again and saved over revision 1.
  const QStringList over = Run([&] {
    AddCost("Roof");
    AnswerSave(false);
    m_main->Action("DBFileSave")->trigger();
  });
  EXPECT_EQ(form->windowTitle(), "Quay Works - Revision 1");
  EXPECT_FALSE(form->IsModified());
  stored = Read(propertyID, form->ValuationID);
  EXPECT_EQ(stored.rows, 2);
  EXPECT_EQ(stored.file, EngineFile(form->GetKelvo()));

  // Changed again and saved as "Harbour Lofts".
  const QStringList savedAs = Run([&] {
    AddCost("Lift");
    m_prompt.dialogs.push_back([](QDialog& d) {
      dbtest::ShowForInput(d);
      auto& f = dynamic_cast<TDBSaveAsDialogForm&>(d);
      QTest::keyClick(f.Name, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(f.Name, QStringLiteral("Harbour Lofts"));
      dbtest::Click(f.btnOK);
      return d.result();
    });
    m_main->Action("DBFileSaveAs")->trigger();
  });
  EXPECT_EQ(form->windowTitle(), "Harbour Lofts - Revision 0");
  EXPECT_NE(form->PropertyID, propertyID);
  stored = Read(form->PropertyID, form->ValuationID);
  EXPECT_EQ(stored.rows, 1);
  EXPECT_EQ(stored.file, EngineFile(form->GetKelvo()));

  // That release's program, recorded.
  const struct {
    const QStringList* written;
    QStringList thatRelease;
  } writes[] = {
      {&created,
       {"TransactionStartWith", "TProperty insert ID 0", "TValuation insert ID 0",
        "TValuationData insert ID 0", "TValuation modify ID 1", "TransactionCommit"}},
      {&newRevision,
       {"TransactionStartWith", "TProperty modify ID 1", "TValuation insert ID 0",
        "TValuationData insert ID 0", "TValuation modify ID 2", "TransactionCommit"}},
      {&over,
       {"TransactionStartWith", "TValuation modify ID 2", "TValuationData modify ID 2",
        "TransactionCommit"}},
      {&savedAs,
       {"TransactionStartWith", "TProperty insert ID 0", "TValuation insert ID 0",
        "TValuationData insert ID 0", "TValuation modify ID 3", "TransactionCommit"}},
  };
  for (const auto& w : writes) {
    ASSERT_FALSE(w.written->isEmpty());
    EXPECT_EQ(w.written->first(), kRights);
    EXPECT_EQ(WithoutRights(*w.written), PostedOnce(w.thatRelease));
  }
}

// The browser's writes on a property with revisions 0, 1 and 2 (2 active),
// as its buttons run them: Revalue of revision 1, Delete of it, Delete of
// the active revision 2 (asked, Yes), which makes 0 active.
TEST_F(EarlierServerTest, TheBrowsersWritesAreStoredAsThatReleasesProgramStoredThem) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  TMainData& data = *MainData;
  TKelvo shop;
  MakeShopValuation(shop);
  int propertyID = 0, v0 = 0, v1 = 0, v2 = 0;
  ASSERT_TRUE(data.SaveAsNewProperty("Quay Works", "QW1", false, shop, 3, &v0, &propertyID));
  ASSERT_TRUE(data.SaveNewRevision(propertyID, &v1, shop, false, 3));
  ASSERT_TRUE(data.SaveNewRevision(propertyID, &v2, shop, true, 3));

  const QStringList revalued = Run([&] { EXPECT_TRUE(data.RevalueRevision(v1)); });
  const QStringList deleted = Run([&] { data.DeleteRevision(v1); });
  m_prompt.answers = {Answer::Yes};  // "This is the active revision. ..."
  const QStringList deletedActive = Run([&] { data.DeleteRevision(v2); });
  const lostserver::Stored left = Read(propertyID, v0);
  EXPECT_EQ(left.rows, 1);
  EXPECT_EQ(left.active, 0);

  // That release's program, recorded (its property 1, revisions 1 to 3).
  const QString remaining =
      "SQL SELECT * FROM TValuation WHERE PropertyID = " + QString::number(propertyID) +
      " ORDER BY Revision DESC";
  const struct {
    const QStringList* written;
    QStringList thatRelease;
  } writes[] = {
      {&revalued,
       {"SQL select * from TProperty where ID = ?", "TransactionStartWith",
        "TValuation modify ID " + QString::number(v1), "TransactionCommit"}},
      {&deleted,
       {"TransactionStartWith", "TValuationData delete", "TValuation delete", remaining,
        "TransactionCommit"}},
      {&deletedActive,
       {"TransactionStartWith", "TValuationData delete", "TValuation delete", remaining,
        "TProperty modify ID " + QString::number(propertyID), "TransactionCommit"}},
  };
  for (const auto& w : writes) {
    ASSERT_FALSE(w.written->isEmpty());
    EXPECT_EQ(w.written->first(), kRights);
    EXPECT_EQ(WithoutRights(*w.written), w.thatRelease);
  }
}

// A save that meets a statement the server's earlier engine cannot run
// (here one sent from inside the save's transaction, reading both tables'
// IDs, as a statement of the program would): the user is told in the
// program's words that the server is of an earlier release and is to be
// upgraded, and nothing of the save is stored.
TEST_F(EarlierServerTest, AStatementTheServerCannotRunIsToldAsAnEarlierReleaseAndStoresNothing) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  m_prompt.dialogs.push_back([](QDialog& d) {
    dbtest::ShowForInput(d);
    dbtest::KeyClicks(dynamic_cast<TDBPropertyDialog&>(d).Name, QStringLiteral("Quay Works"));
    dbtest::Click(dynamic_cast<TDBPropertyDialog&>(d).btnOK);
    return d.result();
  });
  m_main->Action("FileNew")->trigger();
  TProjectForm* form = m_main->GetActiveProjectForm();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  const lostserver::Stored before = Read(propertyID, form->ValuationID);
  AddCost("Repairs");

  MainData->TEST_RowHeld = [&] {
    TzrQuery both;
    db::Bind(both, MainData->Database(), "Both",
             "SELECT TValuation.ID, TProperty.ID FROM TValuation, TProperty WHERE TProperty.ID = "
             "TValuation.PropertyID");
    both.Open();
  };
  m_prompt.messages.clear();
  AnswerSave(true);
  m_main->Action("DBFileSave")->trigger();
  MainData->TEST_RowHeld = nullptr;
  EXPECT_EQ(
      m_prompt.MessageTexts(),
      QStringList(
          {"Unable to save a new revision of Quay Works: The database server 127.0.0.1 is of an "
           "earlier release than this program: its database engine refused a query this program "
           "needs. Ask the administrator to upgrade the database server (zandrel-server) to this "
           "program's release, then try again."}));
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Quay Works - Revision 0");
  EXPECT_EQ(Read(propertyID, form->ValuationID), before);
}

// The imports into the database of a logged-in administrator: a CSV file
// and a PISCES file, each of two properties.
TEST_F(EarlierServerTest, TheImportsAreStoredAsThatReleasesProgramStoredThem) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  TMainData& data = *MainData;

  const QString csv = Write("csv/two_blocks.csv", importtest::Fixture("two_blocks.csv"));
  Write("csv/CSVImport.map", importtest::Fixture("CSVImport.map"));
  const QStringList rows = Run(
      [&] {
        m_prompt.dialogs.push_back([](QDialog& d) {
          dbtest::Click(dynamic_cast<TDBImportCSVForm&>(d).Button1);
          return d.result();
        });
        m_prompt.answers = {Answer::Yes, Answer::Yes};  // proceed; scanned, import
        CloseLogWindow();
        TCSVImport(data, m_folder.filePath("csv.log"), m_folder.filePath("tmp/Import/"))
            .Execute(csv);
      },
      {"Import Completed."});
  EXPECT_EQ(PropertiesNamed("Harbour House"), 1);
  EXPECT_EQ(PropertiesNamed("Mill Yard"), 1);

  const QString pie = Write("two.pie", importtest::Fixture("two_properties_15.pie"));
  const QStringList pisces = Run(
      [&] {
    m_prompt.dialogs.push_back([](QDialog& d) {
      auto& f = dynamic_cast<TDBImportPiscesForm&>(d);
      dbtest::Click(f.btnAll);
      dbtest::Click(f.btnOK);
      return d.result();
    });
    m_prompt.answers = {Answer::Yes};  // proceed
    CloseLogWindow();
    TPISCESImport import(data, m_folder.filePath("pisces.log"), false,
                         m_folder.filePath("tmp/Import/"));
    import.ConfigureFileService = [](TPiscesFile & f) { f.SchemaPath = importtest::PiscesSchemas(); };
        import.Execute(pie);
},
      {"Import Completed."});
// Its properties' numbers are not the CSV file's: two more.
EXPECT_EQ(PropertiesNamed("Harbour House"), 2);
EXPECT_EQ(PropertiesNamed("Mill Yard"), 2);

// That release's program, recorded: each property in its own
// transaction.
ASSERT_FALSE(rows.isEmpty());
EXPECT_EQ(rows.first(), kRights);
EXPECT_EQ(WithoutRights(rows), ImportedProperty(1, "+") + ImportedProperty(2, "+"));
ASSERT_FALSE(pisces.isEmpty());
EXPECT_EQ(pisces.first(), kRights);
EXPECT_EQ(WithoutRights(pisces), ImportedProperty(3, "+=++") + ImportedProperty(4, "==++"));
}

// The imports that fill a new database: a folder of valuation files, and
// the older portfolio database's dumps (whose rows keep their IDs).
class EarlierServerNewDatabaseTest : public EarlierServerTest {
 protected:
  EarlierServerNewDatabaseTest() { m_makeDatabase = false; }
  // The administrator connected to the empty database.
  std::unique_ptr<dbtest::Connection> Connect() {
    auto c = std::make_unique<dbtest::Connection>(m_earlier->Ini());
    dbtest::PushLogin(m_prompt, "admin", "root");
    EXPECT_TRUE(c->data->Connect());
    EXPECT_FALSE(c->data->DatabaseExists());
    // Without the users' table the login gives administrator rights.
    bool skip = false;
    EXPECT_TRUE(c->data->Login(&skip));
    return c;
  }
  // Types the folder into an import dialog's folder box.
  static void TypeFolder(TDBImportDialog& f, const QString& folder) {
    QTest::keyClick(f.Path->Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(f.Path->Edit, folder);
  }
};

TEST_F(EarlierServerNewDatabaseTest, ValuationFilesAreStoredAsThatReleasesProgramStoredThem) {
  auto c = Connect();
  Write("vals/a.val", ShopFile("Quay Works", "QW1"));
  Write("vals/b.val", ShopFile("Market House", "MH1"));
  const QStringList vals = Run([&] {
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& f = dynamic_cast<TDBImportValForm&>(d);
      dbtest::ShowForInput(d);
      TypeFolder(f, m_folder.filePath("files/vals"));
      dbtest::Click(f.cmdImport);
      dbtest::Click(f.cmdClose);
      return d.result();
    });
    RunImportValuationFiles(nullptr, *c->data);
  });
  ASSERT_TRUE(c->data->OpenTables());
  EXPECT_EQ(importtest::Rows(c->data->PropertyData().Table, {"Name", "Number"}),
            (std::vector<QStringList>{{"Quay Works", "QW1"}, {"Market House", "MH1"}}));
  // That release's program, recorded: the new database, then each file in
  // its own transaction.
  const auto file = [](int id) {
    return QStringList{"TransactionStartWith",
                       "TProperty insert ID 0",
                       "TValuation insert ID 0",
                       "TValuationData insert ID 0",
                       "TValuation modify ID " + QString::number(id),
                       "TransactionCommit"};
  };
  EXPECT_EQ(vals, kNewDatabase + file(1) + file(2));
}

// One dump line of `width` fields, the given positions filled.
QByteArray DumpLine(std::map<int, QByteArray> fields, int width) {
  QList<QByteArray> cells(width);
  for (const auto& [pos, value] : fields) cells[pos] = value;
  return cells.join('|') + "\r\n";
}

TEST_F(EarlierServerNewDatabaseTest, TheOlderDatabaseIsStoredAsThatReleasesProgramStoredIt) {
  auto c = Connect();
  // Property 7 (its ID in the older database) with one revision; a group
  // and its user. Property: 0 ID, 2 Name, 3 Number, 4 Revision. Valuation:
  // 0 File, 1 PropertyID, 2 Revision, 4 modified, 6 priority - 1, 7 User,
  // 43 valuation date.
  Write("old/tavk1.zd0", "RDM");
  Write("old/property.txt", DumpLine({{0, "7"}, {2, "Quay Works"}, {3, "QW1"}, {4, "0"}}, 20));
  Write("old/valuatio.txt",
        DumpLine({{0, "quay.val"}, {1, "7"}, {2, "0"}, {4, "0"}, {6, "2"}, {7, "ADMIN"}, {43, "0"}},
                 60));
  Write("old/rights_r.txt", "Admin|0|||0\r\n");
  Write("old/user_rec.txt", "admin|Admin|Administrator|Root\r\n");
  Write("old/quay.val", ShopFile("Quay Works", "QW1"));
  c->data->UserData().Hasher = [](const QString& p) { return "hash:" + p; };
  TDBImportForm form(*c->data, m_folder.filePath("work"));
  form.show();
  const QStringList dumps = Run([&] {
    TypeFolder(form, m_folder.filePath("files/old"));
    QTest::keyClick(form.Separator, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(form.Separator, QStringLiteral("|"));
    dbtest::Click(form.cmdImport);
  });
  ASSERT_TRUE(c->data->OpenTables());
  EXPECT_EQ(importtest::Rows(c->data->PropertyData().Table, {"ID", "Name", "Number"}),
            (std::vector<QStringList>{{"7", "Quay Works", "QW1"}}));
  // That release's program, recorded: the new database, then each table
  // emptied and filled, the property with its own ID and the counter set
  // to it; the revision numbers counted; the files linked; the rights.
  const QStringList filled = {"TProperty TableEmpty",
                              "TransactionStartWith",
                              "TProperty insert ID 7",
                              "TransactionCommit",
                              "TProperty AutoIncSet 7",
                              "TValuation TableEmpty",
                              "TransactionStartWith",
                              "TValuation insert ID 0",
                              "TransactionCommit",
                              "SQL SELECT PropertyID, MAX(Revision) AS Highest FROM TValuation "
                              "GROUP BY PropertyID",
                              "TransactionStartWith",
                              "TProperty modify ID 7",
                              "TransactionCommit",
                              "TransactionStartWith",
                              "TProperty modify ID 7",
                              "TransactionCommit",
                              "TValuationData TableEmpty",
                              "TransactionStartWith",
                              "TValuationData insert ID 0",
                              "TValuation modify ID 1",
                              "TransactionCommit",
                              "TransactionStartWith",
                              "TUserGroup modify ID 1",
                              "TransactionCommit",
                              "TransactionStartWith",
                              "TUser modify ID 1",
                              "TransactionCommit",
                              "TransactionStartWith",
                              "TUserGroup modify ID 1",
                              "TUser modify ID 1",
                              "TransactionCommit"};
  EXPECT_EQ(dumps, kNewDatabase + filled);
}

}  // namespace
