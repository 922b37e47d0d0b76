// The windows that stay open over the database while its server is killed
// and started again, then used: the property browser, the PISCES export,
// the PISCES import's list, the analysis, the cash flow and the closing
// backup reminder. Each action
// connects again and works at once, without a word of the loss; an import
// the server stops part-way says how far it came, as the database holds
// it, and runs the rest from its open list once the server is back.

#include <QFileInfo>
#include <QListWidget>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DBAnalysisFrm.h"
#include "DBCashflowFrm.h"
#include "DBExportPISCESFrm.h"
#include "DBImportPiscesFrm.h"
#include "DBUserDat.h"
#include "ImportTestSupport.h"
#include "LostServerFixture.h"
#include "PISCESFile.h"
#include "PISCESImport.h"

namespace lostserver {
namespace {

class OpenWindowsTest : public LostServerTest {
 protected:
  void Restart() {
    m_server.Kill();
    ASSERT_TRUE(m_server.Restart(m_config));
  }
  // "Market House" (revision 0) and "Mill Yard" with revisions 0 and 1,
  // revision 1 active.
  void MakeTwoProperties() {
    MakeProperty([](TMainData& d) {
      int propertyID = 0;
      int valuationID = 0;
      TKelvo made;
      ASSERT_TRUE(d.CreateProperty("Mill Yard", "MY1", &propertyID, &valuationID, 3, &made));
      ASSERT_TRUE(d.SaveNewRevision(propertyID, &valuationID, made, true, 3));
    });
  }
  // Runs `use` in the dialog the action opens; `then` answers the dialogs
  // it opens in turn.
  void InDialog(const char* action, const std::function<void(QDialog&)>& use,
                std::vector<std::function<int(QDialog&)>> then = {}) {
    m_prompt.dialogs.push_back([use](QDialog& d) {
      ShowForInput(d);
      use(d);
      d.hide();
      return int(QDialog::Rejected);
    });
    for (auto& t : then) m_prompt.dialogs.push_back(std::move(t));
    m_main->Action(action)->trigger();
  }
  // The file name typed and Export pressed, its question answered Yes.
  void PressExport(TDBExportPISCESForm& f, const QString& target) {
    QTest::keyClick(f.FileName, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(f.FileName, target);
    m_prompt.answers = {Answer::Yes};  // "Proceed and export 2 properties?"
    QTest::mouseClick(f.btnExport, Qt::LeftButton);
  }
  // The export's message window: its first line into `said`.
  static std::function<int(QDialog&)> ExportMessages(QString* said) {
    return [said](QDialog& d) {
      const auto labels = d.findChildren<QLabel*>();
      if (!labels.isEmpty()) *said = labels.first()->text();
      return int(QDialog::Accepted);
    };
  }
  // TProperty.ActiveRevision of the property, read over another connection.
  int ActiveRevision(const QString& name) {
    dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    dbtest::PushLogin(m_prompt, "admin", "root");
    EXPECT_TRUE(c.data->Connect());
    EXPECT_TRUE(c.data->OpenTables());
    TzrTable& p = c.data->PropertyData().Table;
    return p.Locate("Name", {db::ToEngine(name)}, 0) ? int(p.FieldByName("ActiveRevision").AsInteger()) : -1;
  }
  QStringList Shown(QTableView* grid) {
    QStringList rows;
    for (int r = 0; r < grid->model()->rowCount(); ++r) rows << grid->model()->index(r, 0).data().toString();
    return rows;
  }
};

// The browser open while the server restarts, before each of its actions:
// Refresh, a click on a property and on a revision, Make Active each work
// at once, and the grids show the rows they can select.
TEST_F(OpenWindowsTest, TheBrowsersActionsAfterARestartWorkAtOnce) {
  MakeTwoProperties();
  Start();
  InDialog("DBFileOpen", [this](QDialog& d) {
    auto& f = dynamic_cast<TDBDialogForm&>(d);
    Restart();
    f.RefreshGrids->trigger();
    f.RefreshGrids->trigger();
    EXPECT_EQ(Shown(f.tvProperties), QStringList({"Market House", "Mill Yard"}));

    Restart();
    QTest::mouseClick(f.tvProperties->viewport(), Qt::LeftButton, {},
                      f.tvProperties->visualRect(f.tvProperties->model()->index(1, 0)).center());
    EXPECT_EQ(db::Text(f.qryProperty, "Name"), "Mill Yard");
    EXPECT_EQ(f.tvProperties->currentIndex().row(), 1);
    EXPECT_EQ(Shown(f.tvValuations), QStringList({"1", "0"}));

    Restart();
    ClickRevision(f.tvValuations, 0);
    EXPECT_EQ(f.qryValuation.FieldByName("Revision").AsInteger(), 0);
    EXPECT_EQ(f.tvValuations->currentIndex().row(), RevisionRow(f.tvValuations, 0));

    Restart();
    m_prompt.answers = {Answer::Yes};
    Click(f.btnMakeActive);
    EXPECT_EQ(m_prompt.questions, QStringList({"Make this valuation the active revision?"}));
    EXPECT_EQ(db::Text(f.qryProperty, "Name"), "Mill Yard");
    EXPECT_EQ(f.qryProperty.FieldByName("ActiveRevision").AsInteger(), 0);

    // Make Active on the active revision says so.
    m_prompt.questions.clear();
    Click(f.btnMakeActive);
    EXPECT_TRUE(m_prompt.questions.isEmpty());
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"This is the active revision already."}));
    m_prompt.messages.clear();
  });
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(ActiveRevision("Mill Yard"), 0);
}

// With the server down, each browser action says why it cannot act, and
// the grids, whose rows went with the connection, show none; once the
// server is back, Refresh lists them again.
TEST_F(OpenWindowsTest, TheBrowserWithTheServerDownSaysSoAndShowsNoRowsItCannotSelect) {
  MakeTwoProperties();
  Start();
  InDialog("DBFileOpen", [this](QDialog& d) {
    auto& f = dynamic_cast<TDBDialogForm&>(d);
    m_server.Kill();
    for (QAction* a : {f.MakeActive, f.RefreshGrids}) {
      SCOPED_TRACE(a->text().toStdString());
      m_prompt.messages.clear();
      a->trigger();
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList({kNotBack}));
      EXPECT_EQ(f.tvProperties->model()->rowCount(), 0);
      EXPECT_EQ(f.tvValuations->model()->rowCount(), 0);
      // Nothing listed: nothing to open or delete.
      EXPECT_FALSE(f.Open->isEnabled());
      EXPECT_FALSE(f.Delete->isEnabled());
    }
    EXPECT_TRUE(m_prompt.questions.isEmpty());
    ASSERT_TRUE(m_server.Restart(m_config));
    m_prompt.messages.clear();
    f.RefreshGrids->trigger();
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
    EXPECT_EQ(Shown(f.tvProperties), QStringList({"Market House", "Mill Yard"}));
  });
}

// File > Export open while the server restarts: Export writes the file
// at once, without a word of the loss.
TEST_F(OpenWindowsTest, TheExportAfterARestartWritesTheFile) {
  MakeTwoProperties();
  Start();
  const QString target = m_sandbox.Path("all.pie");
  QString said;
  InDialog(
      "DBFileExport",
      [&](QDialog& d) {
        Restart();
        PressExport(dynamic_cast<TDBExportPISCESForm&>(d), target);
      },
      {ExportMessages(&said)});
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(said, "File successfully exported");
  EXPECT_TRUE(QFileInfo(target).size() > 0);
}

// The server killed in the middle of an export: the loss is told in the
// program's words (no file said unsaved, no engine text), nothing is
// written, and the next Export of the open dialog, the server back, writes
// the file.
TEST_F(OpenWindowsTest, AnExportCutByTheServerSaysSoAndTheNextWritesTheFile) {
  MakeTwoProperties();
  Start();
  const QString target = m_sandbox.Path("all.pie");
  QString said;
  InDialog(
      "DBFileExport",
      [&](QDialog& d) {
        auto& f = dynamic_cast<TDBExportPISCESForm&>(d);
        f.TEST_AfterProperty = [this] { m_server.Kill(); };
        PressExport(f, target);
        EXPECT_EQ(m_prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::Action)}));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(said.isEmpty());

        f.TEST_AfterProperty = nullptr;
        ASSERT_TRUE(m_server.Restart(m_config));
        m_prompt.messages.clear();
        PressExport(f, target);
        EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
        EXPECT_EQ(said, "File successfully exported");
        EXPECT_TRUE(QFileInfo(target).size() > 0);
      },
      {ExportMessages(&said)});
}

class OpenImportTest : public OpenWindowsTest {
 protected:
  // Ticks every property of the list (none: as it stands) and imports.
  static std::function<int(QDialog&)> Import(bool all, const std::function<void(TDBImportPiscesForm&)>& first) {
    return [all, first](QDialog& d) {
      auto& f = dynamic_cast<TDBImportPiscesForm&>(d);
      ShowForInput(d);
      if (first) first(f);
      if (all) QTest::mouseClick(f.btnAll, Qt::LeftButton);
      QTest::mouseClick(f.btnOK, Qt::LeftButton);
      d.hide();
      return d.result();
    };
  }
  // The import of the two properties of the fixture file.
  void RunImport(const std::function<void()>& beforeCommit) {
    const QString file = m_sandbox.Path("two.pie");
    ASSERT_TRUE(kelvo::WriteFileAtomically(file, importtest::Fixture("two_properties_15.pie")));
    TPISCESImport import(*MainData, m_sandbox.Path("PISCESImport.log"), false, m_sandbox.Path("import/"));
    import.ConfigureFileService = [](TPiscesFile& f) { f.SchemaPath = importtest::PiscesSchemas(); };
    import.TEST_BeforeCommit = beforeCommit;
    import.Execute(file);
  }
  // "Name|Revision" of every property, read over another connection.
  QStringList Properties() {
    dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    dbtest::PushLogin(m_prompt, "admin", "root");
    EXPECT_TRUE(c.data->Connect());
    EXPECT_TRUE(c.data->OpenTables());
    QStringList out;
    for (const QStringList& row : importtest::Rows(c.data->PropertyData().Table, {"Name", "Revision"}))
      out << row.join('|');
    int valuations = 0;
    TzrTable& v = c.data->ValuationData().Table;
    for (v.First(); !v.Eof(); v.Next()) ++valuations;
    out << QString::number(valuations) + " valuations";
    return out;
  }
  QStringList LogLines() {
    QFile f(m_sandbox.Path("PISCESImport.log"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll()).split(QRegularExpression("\\r?\\n"), Qt::SkipEmptyParts);
  }
};

// The import's list open while the server restarts: Import stores both.
TEST_F(OpenImportTest, TheListOpenAcrossARestartImports) {
  MakeProperty();
  Start();
  m_prompt.dialogs.push_back(Import(true, [this](TDBImportPiscesForm&) { Restart(); }));
  m_prompt.answers = {Answer::Yes};                 // "Proceed and import 2 properties?"
  m_prompt.dialogs.push_back([](QDialog& d) { return d.result(); });  // the log
  RunImport({});
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Import Completed."}));
  EXPECT_EQ(Properties(),
            QStringList({"Market House|0", "Harbour House|0", "Mill Yard|0", "3 valuations"}));
}

// The server killed as the second property's commit goes out: the
// message and the log say the import stopped, with the one property the
// database holds; the list shows again with that one no longer ticked,
// and once the server is back Import stores the other, so each is stored
// once.
TEST_F(OpenImportTest, AnImportCutByTheServerSaysHowFarItCameAndRunsTheRestFromItsList) {
  MakeProperty();
  Start();
  int commits = 0;
  m_prompt.dialogs.push_back(Import(true, {}));
  m_prompt.answers = {Answer::Yes};
  m_prompt.dialogs.push_back([](QDialog& d) { return d.result(); });  // the log
  QStringList ticked;
  m_prompt.dialogs.push_back(Import(false, [&](TDBImportPiscesForm& f) {
    for (int i = 0; i < f.Properties->count(); ++i)
      if (f.Properties->item(i)->checkState() == Qt::Checked) ticked << f.Properties->item(i)->text();
    ASSERT_TRUE(m_server.Restart(m_config));
    m_prompt.answers = {Answer::Yes};  // "Proceed and import 1 property?"
  }));
  m_prompt.dialogs.push_back([](QDialog& d) { return d.result(); });  // the log
  RunImport([&] {
    if (++commits == 2) m_server.Kill();
  });
  const QString stopped =
      "Import stopped: 1 of 2 properties stored, each whole; the last one stored: Property Name: Harbour House "
      "-- Number: N-1.";
  ASSERT_GE(m_prompt.messages.size(), 2u);
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith(stopped + "\n")) << m_prompt.messages[0].text.toStdString();
  EXPECT_TRUE(m_prompt.messages[0].text.contains(kLost)) << m_prompt.messages[0].text.toStdString();
  EXPECT_FALSE(m_prompt.messages[0].text.contains("11276"));
  EXPECT_EQ(m_prompt.messages[1].text, "Import Completed.");
  EXPECT_EQ(ticked, QStringList({"Mill Yard"}));
  const QStringList log = LogLines();
  EXPECT_TRUE(log.contains(stopped)) << log.join('\n').toStdString();
  EXPECT_EQ(log.filter("Added Revision"),
            QStringList({"Property Name: Harbour House -- Number: N-1 - Added Revision 0",
                         "Property Name: Mill Yard -- Number: N-2 - Added Revision 0"}));
  EXPECT_EQ(Properties(),
            QStringList({"Market House|0", "Harbour House|0", "Mill Yard|0", "3 valuations"}));
}

// The analysis and the cash flow open while the server restarts: a change
// of their report's group reads the report again at once, without a word.
TEST_F(OpenWindowsTest, TheAnalysisAndCashFlowAfterARestartReadAtOnce) {
  MakeTwoProperties();
  Start();
  const auto chooseFirstGroup = [this](QComboBox* group) {
    Restart();
    group->setFocus();
    QTest::keyClick(group, Qt::Key_Home);
    ASSERT_EQ(group->currentIndex(), 0);
  };
  InDialog("DBFileAnalysis", [&](QDialog& d) {
    auto& f = dynamic_cast<TDBAnalysisForm&>(d);
    chooseFirstGroup(f.ReportGroupField());
    ASSERT_TRUE(f.ReportQuery().Active());
    EXPECT_EQ(f.ReportQuery().GetRecordCount(), 2);
  });
  InDialog("DBFileCashflow", [&](QDialog& d) {
    auto& f = dynamic_cast<TDBCashflowForm&>(d);
    chooseFirstGroup(d.findChild<QComboBox*>("GroupField"));
    ASSERT_TRUE(f.RevisionQuery().Active());
    EXPECT_EQ(f.RevisionQuery().GetRecordCount(), 2);
  });
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
}

// ADMIN's backup reminder due, the server restarted while the program sat
// idle: File > Exit asks "Backup data?" as without the restart.
TEST_F(OpenWindowsTest, TheBackupReminderIsAskedAfterARestart) {
  MakeProperty([](TMainData& d) {
    TzrTable& t = d.UserData().Table;
    ASSERT_TRUE(t.Locate("User", {std::string("ADMIN")}, 0));
    t.Edit();
    t.FieldByName("BackupReminder").SetAsInteger(1);
    db::SetDateTime(t.FieldByName("BackupLastDate"), db::ToDays(QDateTime(QDate(2020, 1, 6), QTime(9, 0))));
    t.Post();
  });
  Start();
  Restart();
  m_prompt.answers = {Answer::No};
  EXPECT_TRUE(m_main->close());
  EXPECT_EQ(m_prompt.questions, QStringList({"Backup data?"}));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
}

}  // namespace
}  // namespace lostserver

namespace lostserver {
namespace {

// The server killed as the second property's commit goes out, and its port
// taken at once by a listener that accepts connections and never answers
// (a server starting again, not serving yet): the closed connection ends
// the import where it is met. Nothing after it (the file's rollback) opens
// a connection there to wait for the time-out, which it did twice.
TEST_F(OpenImportTest, AClosedConnectionIsToldWhereItIsMetWithoutWaitingOnTheServer) {
  MakeProperty();
  ASSERT_TRUE(kelvo::WriteFileAtomically(
      m_startup->Options->DataDir + "database.ini",
      Ini("ServerFingerprint=" + m_server.fingerprint + "\nServerTimeoutMs=1000\n").toUtf8()));
  Start();
  int commits = 0;
  int listener = -1;
  m_prompt.dialogs.push_back(Import(true, {}));
  m_prompt.answers = {Answer::Yes};
  m_prompt.dialogs.push_back([](QDialog& d) { return d.result(); });               // the log
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });  // the list again
  RunImport([&] {
    if (++commits != 2) return;
    m_server.Kill();
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(m_server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 16), 0);
  });
  ASSERT_GE(listener, 0);
  // The kernel took every connection tried meanwhile into the backlog.
  const int tried = accept(listener, nullptr, nullptr);
  EXPECT_LT(tried, 0) << "a connection was opened after the loss";
  if (tried >= 0) close(tried);
  close(listener);
  ASSERT_FALSE(m_prompt.messages.empty());
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith("Import stopped: 1 of 2 properties stored"))
      << m_prompt.messages[0].text.toStdString();
}

}  // namespace
}  // namespace lostserver
