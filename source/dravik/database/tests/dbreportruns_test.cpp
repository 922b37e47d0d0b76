// The analysis and the cash flow over a served database while another
// valuer, on a second connection, deletes properties, makes other
// revisions active and saves new ones: each run covers the database as it
// is at the run (figures by hand from the stored ones), a property deleted
// or changed between the run's read of its list and its load is named so
// and never counted; and a run the server cuts at its n-th property says
// how far it came in the program's words, leaves a sheet that says it is
// partial (or no report), and the same window's next run connects again
// and is whole.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "ChartWidget.h"
#include "ConsData.h"
#include "DBGuards.h"
#include "DBAnalysisFrm.h"
#include "DBCashflowFixture.h"
#include "DBCashflowFrm.h"
#include "FieldEdits.h"
#include "LostServerFixture.h"
#include "WorkbookSheet.h"

namespace lostserver {
namespace {

using dbtest::StoredValuation;

// A stored valuation of the fixture: one tenant on a flat rent, valued at
// 6% (so its value is rent / 0.06), stored with the gross given.
StoredValuation Valuation(const char* name, const char* number, const char* rent, double gross) {
  return {name, number, "North", "Tenant", "1", rent, "6", gross, gross, gross};
}

// The database the other valuer shares (all in portfolio North, revision
// numbers from 1; the stored gross differs from the value on purpose):
//
//   property      revision  rent    value (rent / 6%)  stored gross  active
//   Alpha House   1         60,000  1,000,000            990,000     1
//   Beta Works    1         24,000    400,000            310,000     1
//   Delta Court   1         12,000    200,000            210,000     1
//   Epsilon Row   1         18,000    300,000            300,000     1
//   Gamma Yard    1         30,000    500,000            500,000     1
//                 2         48,000    800,000            800,000
class ReportRunsTest : public LostServerTest {
 protected:
  void SetUp() override {
    LostServerTest::SetUp();
    if (HasFatalFailure()) return;
    m_writer = std::make_unique<dbtest::Connection>(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    dbtest::PushLogin(m_prompt, "admin", "root");
    ASSERT_TRUE(m_writer->data->Connect());
    m_writer->data->CreateDatabase();
    ASSERT_TRUE(m_writer->data->OpenTables());
    Store({Valuation("Alpha House", "A1", "60000", 990000)});
    Store({Valuation("Beta Works", "B2", "24000", 310000)});
    Store({Valuation("Delta Court", "D4", "12000", 210000)});
    Store({Valuation("Epsilon Row", "E5", "18000", 300000)});
    Store({Valuation("Gamma Yard", "G3", "30000", 500000), Valuation("Gamma Yard", "G3", "48000", 800000)});
    Start();
  }
  void TearDown() override {
    m_writer.reset();
    LostServerTest::TearDown();
  }


  // A property with the revisions (1, 2, ...), the first active, written by
  // the other valuer's connection.
  void Store(const std::vector<StoredValuation>& revisions) {
    TMainData& d = *m_writer->data;
    QTemporaryDir dir;
    TzrTable& props = d.PropertyData().Table;
    TzrTable& vals = d.ValuationData().Table;
    TzrTable& blobs = d.ValuationData().BlobTable;
    props.Append();
    props.FieldByName("Name").SetAsString(revisions[0].name);
    props.FieldByName("Number").SetAsString(revisions[0].number);
    props.FieldByName("Portfolio").SetAsString(revisions[0].portfolio);
    props.FieldByName("Revision").SetAsInteger(int(revisions.size()));
    props.FieldByName("ActiveRevision").SetAsInteger(1);
    props.Post();
    const int64_t propertyID = props.FieldByName("ID").AsInteger();
    int revision = 0;
    for (const StoredValuation& s : revisions) {
      const QByteArray bytes = dbtest::ValuationFile(s, dir.path());
      blobs.Append();
      blobs.FieldByName("Data").SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
      blobs.Post();
      vals.Append();
      vals.FieldByName("PropertyID").SetAsInteger(propertyID);
      vals.FieldByName("Revision").SetAsInteger(++revision);
      vals.FieldByName("ValuationDataID").SetAsInteger(blobs.FieldByName("ID").AsInteger());
      vals.FieldByName("Gross").SetAsFloat(s.gross);
      vals.FieldByName("Net").SetAsFloat(s.net);
      vals.FieldByName("RoundedNet").SetAsFloat(s.roundedNet);
      vals.Post();
    }
  }

  // --- The other valuer's changes, each as the program stores it ---
  int PropertyID(const char* name) {
    TzrTable& p = m_writer->data->PropertyData().Table;
    EXPECT_TRUE(p.Locate("Name", {std::string(name)}, 0)) << name;
    return int(p.FieldByName("ID").AsInteger());
  }
  int ValuationID(const char* name, int revision) {
    const int propertyID = PropertyID(name);
    TzrTable& v = m_writer->data->ValuationData().Table;
    for (v.First(); !v.Eof(); v.Next())
      if (v.FieldByName("PropertyID").AsInteger() == propertyID && v.FieldByName("Revision").AsInteger() == revision)
        return int(v.FieldByName("ID").AsInteger());
    ADD_FAILURE() << name << " has no revision " << revision;
    return 0;
  }
  // Its one revision deleted (the active one: the question answered Yes),
  // and with it the property.
  void Delete(const char* name) {
    m_prompt.answers.push_back(Answer::Yes);
    m_writer->data->DeleteRevision(ValuationID(name, 1));
    EXPECT_FALSE(m_writer->data->PropertyData().Table.Locate("Name", {std::string(name)}, 0)) << name;
  }
  // The browser's Make Active: the property's row names the revision.
  void MakeActive(const char* name, int revision) {
    PropertyID(name);
    TzrTable& p = m_writer->data->PropertyData().Table;
    TTransaction t(m_writer->data->Database(), {&p});
    p.Edit();
    p.FieldByName("ActiveRevision").SetAsInteger(revision);
    p.Post();
    t.Commit();
  }
  // Saved as a new active revision, or over the revision given: a valuation
  // of the rent at 6%, its results calculated as every save does.
  void Save(const char* name, const char* rent, int overRevision = 0) {
    QTemporaryDir dir;
    const QByteArray bytes = dbtest::ValuationFile(Valuation(name, "", rent, 0), dir.path());
    const QString path = dir.filePath("saved.val");
    ASSERT_TRUE(kelvo::WriteFileAtomically(path, bytes));
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(path));
    int valuationID = overRevision ? ValuationID(name, overRevision) : 0;
    if (overRevision)
      ASSERT_TRUE(m_writer->data->OverwriteRevision(PropertyID(name), valuationID, k, true, 3));
    else
      ASSERT_TRUE(m_writer->data->SaveNewRevision(PropertyID(name), &valuationID, k, true, 3));
  }

  std::unique_ptr<dbtest::Connection> m_writer;  // the other valuer's program
};

// --- The cash flow ---

class CashflowRunsTest : public ReportRunsTest {
 protected:
  // The window open with 01/01/2020 for five years in yearly periods (six
  // consolidation periods, the last 01/2025) at 10%, every property.
  void Open() {
    m_form = std::make_unique<TDBCashflowForm>(*MainData, nullptr);
    m_form->resize(1300, 800);
    ShowForInput(*m_form);
    Type("StartDate", "01/01/2020");
    Type("Term", "5");
    Type("DiscountRate", "10");
    auto* group = m_form->findChild<QComboBox*>("GroupField");
    group->setFocus();
    QTest::keyClick(group, Qt::Key_Home);
    ASSERT_EQ(group->currentText(), "(All)");
  }
  void Type(const char* box, const QString& text) {
    QWidget* w = m_form->findChild<QWidget*>(box);
    ASSERT_NE(w, nullptr) << box;
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
    QTest::keyClick(w, Qt::Key_Tab);
  }
  void Calculate() {
    m_prompt.messages.clear();
    QTest::keyClick(m_form.get(), Qt::Key_F5);
  }
  QString Text(int col, int row) const {
    const std::optional<TSheetCell> c = m_form->Sheet().Cell(col, row);
    return c ? c->DisplayText() : QString();
  }
  // The properties on the sheet, top down.
  QStringList Properties() const {
    QStringList names;
    for (int r = 2; r < m_form->Sheet().RowCount(); ++r) {
      const std::optional<TSheetCell> c = m_form->Sheet().Cell(0, r);
      if (c && c->bold && c->fill == kPaletteLightYellow && c->text != "Total") names << c->text;
    }
    return names;
  }
  int Row(const QString& label) const {
    for (int r = 0; r < m_form->Sheet().RowCount(); ++r)
      if (Text(0, r) == label) return r;
    return -1;
  }
  std::vector<double> Line(int row) const {
    std::vector<double> out;
    for (int c = 3; c < 9; ++c) {
      const std::optional<TSheetCell> cell = m_form->Sheet().Cell(c, row);
      out.push_back(cell ? cell->number : 0);
    }
    return out;
  }
  // The totals of a whole run over the rents (each in the first five
  // periods), purchase prices (stored gross) and exits (values at the
  // exit): the Gross total, the consolidated net cash flow and the NPV at
  // 10%, worked out here.
  void ExpectTotals(double rents, double purchase, double exit) {
    const int total = Row("Total");
    ASSERT_GT(total, 0);
    EXPECT_EQ(Line(total + 1), std::vector<double>({rents, rents, rents, rents, rents, 0})) << "Gross";
    const std::vector<double> net = {rents - purchase, rents, rents, rents, rents, exit};
    const int netRow = total + 12;  // below the eight sums, the purchase and the exit
    ASSERT_EQ(Text(0, netRow), "Net Cashflow");
    const std::vector<double> sheet = Line(netRow);
    for (size_t k = 0; k < net.size(); ++k) EXPECT_NEAR(sheet[k], net[k], 0.5) << "net cash flow period " << k;
    EXPECT_NEAR(m_form->LastOutcome().npv, YearlyPV(net, 10), 0.5);
    EXPECT_NEAR(m_form->LastOutcome().purchase, purchase, 0.005);
    EXPECT_NEAR(m_form->LastOutcome().exit, exit, 0.5);
  }

  std::unique_ptr<TDBCashflowForm> m_form;
};

// The window opened; the other valuer then deletes Beta Works, makes
// Gamma Yard's revision 2 active and saves a new revision of Delta Court
// (36,000: 600,000 by hand): Calculate covers the database as it is then.
// During the next run, after the list is read and before Delta Court's
// load, Delta Court's revision is saved over (42,000: 700,000), Epsilon Row
// deleted and Gamma Yard's revision 1 made active again: each is named,
// none counted, and the sheet says two properties are left out. The run
// after that takes Delta Court and Gamma Yard as they are then.
TEST_F(CashflowRunsTest, EachRunCoversTheDatabaseAtTheRunAndNamesWhatChangedMeanwhile) {
  Open();
  Delete("Beta Works");
  MakeActive("Gamma Yard", 2);
  Save("Delta Court", "36000");

  Calculate();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(Properties(), QStringList({"Alpha House", "Delta Court", "Epsilon Row", "Gamma Yard"}));
  // Rents 60,000 + 36,000 + 18,000 + 48,000; stored gross 990,000 +
  // 600,000 (the save's own result) + 300,000 + 800,000; exits at 6%
  // 1,000,000 + 600,000 + 300,000 + 800,000.
  ExpectTotals(162000, 2690000, 2700000);
  EXPECT_TRUE(Text(0, 0).isEmpty());

  int rows = 0;
  m_form->beforeRow = [&] {
    if (++rows != 2) return;  // before the second row, Delta Court
    Save("Delta Court", "42000", 2);
    Delete("Epsilon Row");
    MakeActive("Gamma Yard", 1);
  };
  Calculate();
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"These properties were left out, deleted or changed in the database after the run read "
                         "its list:\nEpsilon Row (deleted meanwhile)\nDelta Court (changed meanwhile)\nGamma Yard "
                         "(changed meanwhile)\nCalculate again to take the changed ones as they are now."}));
  EXPECT_EQ(Properties(), QStringList({"Alpha House"}));
  ExpectTotals(60000, 990000, 1000000);
  EXPECT_EQ(Text(0, 0), "Incomplete: 2 properties changed during the run are left out");
  EXPECT_EQ(m_form->Sheet().Cell(0, 0)->font, kPaletteRed);

  m_form->beforeRow = nullptr;
  Calculate();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(Properties(), QStringList({"Alpha House", "Delta Court", "Gamma Yard"}));
  // Rents 60,000 + 42,000 + 30,000; stored gross 990,000 + 700,000 +
  // 500,000; exits 1,000,000 + 700,000 + 500,000.
  ExpectTotals(132000, 2190000, 2200000);
  EXPECT_TRUE(Text(0, 0).isEmpty());
}

// The server killed as the run reaches its n-th property (n = 0 to 4 of
// the four): the loss is told in the program's words with how far the run
// came, never as a calculation problem or the engine's text; the sheet
// keeps the properties done under a first row that says it is partial,
// without totals, also in what is copied; the server back, the window's
// next Calculate connects again and is whole.
TEST_F(CashflowRunsTest, ARunCutByTheServerSaysHowFarItCameAndTheNextIsWhole) {
  Delete("Beta Works");
  Open();
  const QStringList all = {"Alpha House", "Delta Court", "Epsilon Row", "Gamma Yard"};
  for (int n = 0; n <= 4; ++n) {
    SCOPED_TRACE("cut at property " + std::to_string(n));
    int rows = 0;
    m_form->beforeRow = [&] {
      if (rows++ == n) m_server.Kill();
    };
    Calculate();
    m_form->beforeRow = nullptr;
    const QString howFar = QString::number(n) + " of 4 properties";
    if (n == 4) {
      // Every property read before the cut: the run is whole; the window's
      // next action meets the loss.
      EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
      EXPECT_EQ(Properties(), all);
    } else {
      EXPECT_EQ(m_prompt.MessageTexts(),
                QStringList({"The cash flow stopped after " + howFar + ".\n" + LostConnectionText(LostDuring::Action)}));
      EXPECT_EQ(m_prompt.messages.front().kind, MsgKind::Error);
      EXPECT_EQ(Properties(), all.mid(0, n));
      EXPECT_EQ(Text(0, 0), "Partial: the run stopped after " + howFar + "; no totals");
      EXPECT_EQ(Row("Total"), -1);
      m_form->Action("EditCopy")->trigger();
      EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("Partial: the run stopped after " + howFar))
          << QGuiApplication::clipboard()->text().left(200).toStdString();
    }
    EXPECT_FALSE(m_form->Running());
    EXPECT_EQ(m_form->Action("ToolsCalculate")->text(), "Calculate");

    ASSERT_TRUE(m_server.Restart(m_config));
    Calculate();
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
    EXPECT_EQ(Properties(), all);
    // Rents 60,000 + 12,000 + 18,000 + 30,000; stored gross 990,000 +
    // 210,000 + 300,000 + 500,000; exits 1,000,000 + 200,000 + 300,000 +
    // 500,000.
    ExpectTotals(120000, 2000000, 2000000);
    EXPECT_TRUE(Text(0, 0).isEmpty());
  }
}

// --- The analysis ---

class AnalysisRunsTest : public ReportRunsTest {
 protected:
  void Open(bool recalculate) {
    QDir().mkpath(m_sandbox.Path("analysis/"));
    m_form = std::make_unique<TDBAnalysisForm>(*MainData, m_cons, m_sandbox.Path("analysis/"));
    m_form->SetReportRunner([this](const TConsData& data, const QString&) {
      m_printed.clear();
      for (const TPortfolioRow& r : data.Portfolio())
        m_printed << r.Value("Name").toString() + " " + QString::number(r.Value("Gross").toDouble(), 'f', 0);
    });
    ShowForInput(*m_form);
    QComboBox* group = m_form->ReportGroupField();
    group->setFocus();
    QTest::keyClick(group, Qt::Key_Home);
    ASSERT_EQ(group->currentText(), "(All)");
    if (recalculate) QTest::mouseClick(m_form->Recalculate(), Qt::LeftButton);
    ASSERT_EQ(m_form->Recalculate()->isChecked(), recalculate);
  }
  // The pie's slices as "label=value".
  QStringList Slices() const {
    QStringList out;
    for (const kchart::TPoint& p : m_form->Chart()->Chart().series.front().points)
      out << p.label + "=" + QString::number(p.value, 'f', 0);
    return out;
  }
  void ViewReport() {
    m_prompt.messages.clear();
    m_printed.clear();
    QTest::mouseClick(m_form->StartButton(), Qt::LeftButton);
  }

  TConsData m_cons;
  QStringList m_printed;  // "Name Gross" of each printed row
  std::unique_ptr<TDBAnalysisForm> m_form;
};

// The window opened; the other valuer deletes Beta Works, makes Gamma
// Yard's revision 2 active and saves a new revision of Delta Court: View
// Report prints the stored figures of the database then. Recalculating,
// Epsilon Row deleted and Gamma Yard's revision 1 made active again after
// the list is read: both named, neither printed; the others recalculated
// from their files (rent / 6%).
TEST_F(AnalysisRunsTest, EachRunCoversTheDatabaseAtTheRunAndNamesWhatChangedMeanwhile) {
  Open(false);
  // The chart as opened: 990,000 + 310,000 + 210,000 + 300,000 + 500,000.
  EXPECT_EQ(Slices(), QStringList({"North=2310000"}));
  Delete("Beta Works");
  MakeActive("Gamma Yard", 2);
  Save("Delta Court", "36000");
  // Shown again, the chart is read again: 990,000 + 600,000 + 300,000 +
  // 800,000.
  QTabBar* tabs = m_form->Tabs()->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
  EXPECT_EQ(Slices(), QStringList({"North=2690000"}));
  ViewReport();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(m_printed,
            QStringList({"Alpha House 990000", "Delta Court 600000", "Epsilon Row 300000", "Gamma Yard 800000"}));

  QTest::mouseClick(m_form->Recalculate(), Qt::LeftButton);
  m_form->SetRowHook([&](int row) {
    if (row != 2) return;  // before Epsilon Row
    Delete("Epsilon Row");
    MakeActive("Gamma Yard", 1);
  });
  ViewReport();
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"These properties were left out, deleted or changed in the database after the run read "
                         "its list:\nEpsilon Row (deleted meanwhile)\nGamma Yard (changed meanwhile)\nView Report "
                         "again to take the changed ones as they are now."}));
  EXPECT_EQ(m_printed, QStringList({"Alpha House 1000000", "Delta Court 600000"}));
}

// The server killed as a recalculating run reaches its n-th property: the
// loss is told with how far the run came, nothing is printed and no
// consolidation rows stay; the server back, the window's next View Report
// connects again and prints every property.
TEST_F(AnalysisRunsTest, ARunCutByTheServerSaysHowFarItCameAndTheNextPrints) {
  Delete("Beta Works");
  Open(true);
  const QStringList whole = {"Alpha House 1000000", "Delta Court 200000", "Epsilon Row 300000",
                             "Gamma Yard 500000"};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE("cut at property " + std::to_string(n));
    m_form->SetRowHook([&](int row) {
      if (row == n) m_server.Kill();
    });
    ViewReport();
    m_form->SetRowHook(nullptr);
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({"The report stopped after " + QString::number(n) + " of 4 properties; nothing was printed.\n" +
                           LostConnectionText(LostDuring::Action)}));
    EXPECT_TRUE(m_printed.isEmpty());
    EXPECT_TRUE(m_cons.Portfolio().empty());
    EXPECT_FALSE(m_form->Running());
    EXPECT_TRUE(m_form->StartButton()->isEnabled());

    ASSERT_TRUE(m_server.Restart(m_config));
    ViewReport();
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
    EXPECT_EQ(m_printed, whole);
  }
}

}  // namespace
}  // namespace lostserver
