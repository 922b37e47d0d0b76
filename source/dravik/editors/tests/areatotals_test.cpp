// The tenant editor's areas typed by keys with retail zoning: after every
// finished edit, inserted, deleted or copied row, the footer shows what the
// rows hold (a zoned row re-rated by the edit included), and Update ERV
// copies that total into the ERV, never the one of the edit before.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <cmath>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "TenFrm.h"
#include "TenantAreas.h"

namespace {

constexpr int D = TTenantAreas::Description, A = TTenantAreas::Area, R = TTenantAreas::Rate,
              E = TTenantAreas::ERV;

// One step of the user: a cell typed and confirmed with Return, or (column
// -1) a row action of the grid's popup menu on that row.
struct Step {
  int row;  // 0-based area row
  int column;
  const char* text;  // typed, or the menu action's name
};

struct ZoningCase {
  const char* name;
  std::vector<Step> steps;
  double area;       // footer area
  const char* rate;  // footer rate as shown
  double erv;        // footer ERV, and the ERV after Update ERV
};

class AreaTotals : public EditorTest {
 protected:
  // Opens the cell with F2, types over it and confirms with Return.
  static void TypeIntoCell(QTableView* view, int row, int column, const char* text) {
    QWidget* editor = OpenCell(view, view->model()->index(row, column));
    ASSERT_TRUE(editor) << "no cell editor at " << row << "," << column;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    SettleEvents();
  }

  // The footer against the rows as they stand: the area leaves out rows
  // described "#..." or holding "*", the ERV only rows described "#...".
  static void ExpectFooterIsTheRows(TGridModel* g) {
    double area = 0, erv = 0;
    for (int r = 0; r < TTenantAreas::kRows; ++r) {
      const QString d = g->Text(r, D);
      if (!d.startsWith('#') && !d.contains('*')) area += g->Number(r, A);
      if (!d.startsWith('#')) erv += g->Number(r, E);
    }
    EXPECT_DOUBLE_EQ(g->Number(TTenantAreas::kRows, A), area);
    EXPECT_DOUBLE_EQ(g->Number(TTenantAreas::kRows, E), erv);
  }
};

TEST_F(AreaTotals, FooterAndUpdateERVFollowEveryEdit) {
  const ZoningCase cases[] = {
      // 400 x 50 = 20,000; 400 x 25 = 10,000; 400 x 12.5 = 5,000: 35,000
      // over 1,200 = 29.17.
      {"three zones, the last typed last",
       {{0, D, "Zone A"},
        {0, A, "400"},
        {0, R, "50"},
        {1, D, "Zone B{r/2}"},
        {1, A, "400"},
        {2, D, "Zone C{r/4}"},
        {2, A, "400"}},
       1200,
       "29.17",
       35000},
      // The zone-A rate typed last re-rates both zones: 400 x 60 = 24,000,
      // 400 x 30 = 12,000, 400 x 15 = 6,000: 42,000 over 1,200 = 35.00.
      {"zone-A rate changed last",
       {{0, D, "Zone A"},
        {0, A, "400"},
        {0, R, "50"},
        {1, D, "Zone B{r/2}"},
        {1, A, "400"},
        {2, D, "Zone C{r/4}"},
        {2, A, "400"},
        {0, R, "60"}},
       1200,
       "35.00",
       42000},
      // A zoned row's area typed over: 400 x 20 = 8,000 + 100 x 10 = 1,000
      // = 9,000 over 500 = 18.00.
      {"zoned area typed over",
       {{0, A, "400"}, {0, R, "20"}, {1, D, "Zone B{r/2}"}, {1, A, "300"}, {1, A, "100"}},
       500,
       "18.00",
       9000},
      // ERV typed over an area of 0 at 20: the area becomes 10,000 / 20 =
      // 500 at once: 100 + 500 = 600, 2,000 + 10,000 = 12,000, 20.00.
      {"area worked out from a typed ERV",
       {{0, A, "100"}, {0, R, "20"}, {1, R, "20"}, {1, E, "10000"}},
       600,
       "20.00",
       12000},
      // "#" leaves a row out of both totals, "*" out of the area only: zone
      // A 100 x 40 = 4,000; "Store*" 200 x 10 = 2,000; the service charge
      // 50 x 10 = 500 out: area 100, ERV 6,000, 60.00.
      {"rows left out of the totals",
       {{0, D, "Zone A"},
        {0, A, "100"},
        {0, R, "40"},
        {2, D, "#Service charge"},
        {2, A, "50"},
        {2, R, "10"},
        {1, D, "Store*{r/4}"},
        {1, A, "200"}},
       100,
       "60.00",
       6000},
      // Rows copied, inserted and deleted: zone A 400 x 50 = 20,000, zone B
      // 400 x 25 = 10,000 copied below it (10,000), an empty row inserted
      // above row 2 and row 1 deleted: 400 + 400 = 800 area, 20,000 ERV,
      // 25.00.
      {"rows copied, inserted and deleted",
       {{0, D, "Zone A"},
        {0, A, "400"},
        {0, R, "50"},
        {1, D, "Zone B{r/2}"},
        {1, A, "400"},
        {1, -1, "AreaCopyRow"},
        {1, -1, "AreaInsertRow"},
        {0, -1, "AreaDeleteRow"}},
       800,
       "25.00",
       20000},
  };
  for (const ZoningCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKelvo k;
    k.NewFromTemplate(QString());
    TTenantForm form(&k, nullptr);
    form.show();
    auto* view = Find<QTableView>(form, "Areas");
    auto* popup = Find<QMenu>(form, "AreaPopup");
    ASSERT_TRUE(view && popup);
    TGridModel* g = form.Areas().Grid();
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::to_string(s.row) + "," + std::to_string(s.column) + ": " + s.text);
      if (s.column >= 0) {
        TypeIntoCell(view, s.row, s.column, s.text);
        if (HasFatalFailure()) return;
      } else {
        view->setCurrentIndex(g->index(s.row, D));
        QAction* action = nullptr;
        for (QAction* a : popup->actions())
          if (a->objectName() == s.text) action = a;
        ASSERT_TRUE(action) << "no menu item " << s.text;
        action->trigger();
        SettleEvents();
      }
      ExpectFooterIsTheRows(g);
    }
    EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
    const int footer = TTenantAreas::kRows;
    EXPECT_DOUBLE_EQ(g->Number(footer, A), c.area);
    EXPECT_EQ(g->data(g->index(footer, R), Qt::DisplayRole).toString().toStdString(), c.rate);
    EXPECT_DOUBLE_EQ(g->Number(footer, E), c.erv);
    m_prompt.answers = {Answer::Yes};
    QTest::mouseClick(Find<QPushButton>(form, "cmdUpdateOMRV"), Qt::LeftButton);
    EXPECT_EQ(m_prompt.questions.value(m_prompt.questions.size() - 1), "Update ERV?");
    EXPECT_DOUBLE_EQ(Find<TNumberEdit>(form, "OMRV")->Value(), c.erv);
    m_prompt.questions.clear();
  }
}

// A zoning typed whose value is no finite number is refused where it is
// typed, naming the row, and the row keeps its description, rate and ERV:
// 9^9^9 and 50^200 overflow, (-8)^0.5 (the sign binds tighter than ^) is
// no number, and 50 x 10^306 = 5 x 10^307 is a number but its ERV over 240
// is not. A zone-A rate typed that would make a zoned row's rate none is
// refused alike: 50^100 = 7.9 x 10^169 is taken, 5,000^100 = 7.9 x 10^369
// is not. Update ERV then copies a finite total: 120 x 50 = 6,000 and 240
// x 25 = 6,000.
TEST_F(AreaTotals, ZoningThatIsNoFiniteNumberIsRefusedNamingTheRow) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  form.show();
  auto* view = Find<QTableView>(form, "Areas");
  ASSERT_TRUE(view);
  TGridModel* g = form.Areas().Grid();
  for (const Step& s : {Step{0, D, "Zone A"}, Step{0, A, "120"}, Step{0, R, "50"},
                        Step{1, D, "Zone B {r/2}"}, Step{1, A, "240"}}) {
    TypeIntoCell(view, s.row, s.column, s.text);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
  const QString notFinite = QStringLiteral(": its value is not a finite number.");
  const struct {
    Step step;
    QString refusal;          // empty: taken
    const char* description;  // row 2's description after it
    double rate;              // row 2's rate after it
  } cases[] = {
      {{1, D, "Zone B {9^9^9}"},
       "Areas row 2: 'Zone B {9^9^9}' is not a valid zoning" + notFinite,
       "Zone B {r/2}",
       25},
      {{1, D, "Zone B {-8^0.5}"},
       "Areas row 2: 'Zone B {-8^0.5}' is not a valid zoning" + notFinite,
       "Zone B {r/2}",
       25},
      {{1, D, "Zone B {r^200}"},
       "Areas row 2: 'Zone B {r^200}' is not a valid zoning" + notFinite,
       "Zone B {r/2}",
       25},
      {{1, D, "Zone B {r*10^306}"},
       "Areas row 2: 'Zone B {r*10^306}' is not a valid zoning with an area of 240.00: its ERV is "
       "not a finite number.",
       "Zone B {r/2}",
       25},
      {{1, D, "Zone B {r^100}"}, "", "Zone B {r^100}", std::pow(50.0, 100)},
      {{0, R, "5000"},
       "Areas row 2: 'Zone B {r^100}' is not a valid zoning with a zone A rate of 5000" + notFinite,
       "Zone B {r^100}",
       std::pow(50.0, 100)},
      {{1, D, "Zone B {r/2}"}, "", "Zone B {r/2}", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step.text);
    m_prompt.messages.clear();
    TypeIntoCell(view, c.step.row, c.step.column, c.step.text);
    EXPECT_EQ(m_prompt.MessageTexts().join(" / ").toStdString(), c.refusal.toStdString());
    EXPECT_EQ(g->Text(1, D).toStdString(), c.description);
    EXPECT_DOUBLE_EQ(g->Number(1, R), c.rate);
    EXPECT_DOUBLE_EQ(g->Number(1, E), 240 * c.rate);
    EXPECT_DOUBLE_EQ(g->Number(0, R), 50);
  }
  m_prompt.answers = {Answer::Yes};
  QTest::mouseClick(Find<QPushButton>(form, "cmdUpdateOMRV"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(Find<TNumberEdit>(form, "OMRV")->Value(), 12000);
}

// A row stored with an ERV that is no finite number (a valuation made
// elsewhere) never reaches the tenant's ERV: Update ERV says so and leaves
// the ERV as it was.
TEST_F(AreaTotals, UpdateERVNeverSetsAnERVThatIsNoFiniteNumber) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* t = k.TenantTable();
  t->Insert();
  fieldio::SetText(t, "Name", "Harbour Books Ltd");
  fieldio::SetFloat(t, "TotERV", 15000);
  fieldio::SetText(t, "Description1", "Zone A");
  fieldio::SetFloat(t, "Area1", 100);
  fieldio::SetFloat(t, "Rate1", 50);
  fieldio::SetFloat(t, "ERV1", 5000);
  fieldio::SetText(t, "Description2", "Zone B {9^9^9}");
  fieldio::SetFloat(t, "Area2", 200);
  fieldio::SetFloat(t, "Rate2", INFINITY);
  fieldio::SetFloat(t, "ERV2", INFINITY);
  t->Post();
  TTenantForm form(&k, nullptr);
  form.LoadRecord(t, t->GetRecord());
  form.show();
  m_prompt.answers = {Answer::Yes};
  QTest::mouseClick(Find<QPushButton>(form, "cmdUpdateOMRV"), Qt::LeftButton);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"The areas' total ERV is not a finite number: the ERV is left as it was."});
  EXPECT_DOUBLE_EQ(Find<TNumberEdit>(form, "OMRV")->Value(), 15000);
}

}  // namespace
