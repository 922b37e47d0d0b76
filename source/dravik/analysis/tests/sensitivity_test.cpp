// The sensitivity table: every cell against a recalculation of its own made
// apart from the run, the valuation byte for byte as before afterwards (also
// when a cell throws), "n/a" for a shifted yield out of range, the
// capitalisation-type choice, one run at a time, and steps that are not
// numbers.

#include <QFile>
#include <QPushButton>

#include <QTableView>

#include "AnalysisFixture.h"
#include "SensFrm.h"
#include "SensModels.h"

namespace {

class SensitivityTest : public AnalysisTest {
 protected:
  void SetUp() override {
    AnalysisTest::SetUp();
    // The table alone: its printing through "sens.frf" is tested with the reports.
    SetSensitivityReportRunner(nullptr);
    // A second tenant on a second capitalisation type with a review to a
    // higher ERV, so both adjustments move the value.
    AddOfficeSuiteToFile();
  }

  // The valuation as its file holds it; `calculated` first runs the
  // calculation the window runs before the table (it fills derived fields).
  QByteArray Bytes(TKelvo& k, bool calculated = false) {
    if (calculated) {
      k.Calculate();
      k.CalculateDCF();
    }
    const QString path = m_sandbox.Path("home/bytes.val");
    EXPECT_TRUE(k.SaveToFile(path));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }

  // The net value of the stored valuation with every ERV changed by
  // `ervChange` percent and the rates of the named types shifted by `shift`,
  // calculated on a valuation of its own.
  double Recalculated(double ervChange, double shift, const QStringList& shifted) {
    TKelvo k;
    EXPECT_TRUE(k.LoadFromFile(m_shop));
    PDataSet* t = k.TenantTable();
    for (t->First(); !t->Eof(); t->Next()) {
      t->Edit();
      t->FieldByName("TotERV")->SetAsFloat(t->FieldByName("TotERV")->AsFloat() * (1 + ervChange / 100));
      t->Post();
    }
    PDataSet* c = k.CaptypeTable();
    for (c->First(); !c->Eof(); c->Next()) {
      if (!shifted.contains(TKelvo::FieldAsString(c->FieldByName("Name")))) continue;
      c->Edit();
      for (const char* f : {"CurrentRate", "ReversionaryRate", "ExcessRate"})
        c->FieldByName(f)->SetAsFloat(c->FieldByName(f)->AsFloat() + shift);
      c->Post();
    }
    k.Calculate();
    k.CalculateDCF();
    return k.Net();
  }
};

TEST_F(SensitivityTest, CellsEqualIndependentRecalculations) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  const QByteArray before = Bytes(k, true);
  TSensForm window(&k, form);
  // Only "Office" is shifted.
  auto* types = window.CaptypeModel();
  ASSERT_EQ(types->rowCount(), 2);
  EXPECT_EQ(types->data(types->index(0, TSensCaptypeModel::Name), Qt::DisplayRole).toString(), "Retail");
  types->setData(types->index(0, TSensCaptypeModel::Selected), Qt::Unchecked, Qt::CheckStateRole);
  window.ErvStep()->SetValue(10);
  window.YieldStep()->SetValue(0.25);
  // The table of values shows once a run has made it (empty, it showed
  // only "ERV" headings).
  auto* grid = window.findChild<QTableView*>("TableGrid");
  ASSERT_NE(grid, nullptr);
  EXPECT_FALSE(grid->isVisibleTo(&window));
  ASSERT_TRUE(window.ReportClick());
  EXPECT_TRUE(grid->isVisibleTo(&window));
  const TSensTable& table = window.Data().Table();
  const double erv[] = {-20, -10, 0, 10, 20}, shift[] = {-0.5, -0.25, 0, 0.25, 0.5};
  for (int r = 0; r < 5; ++r) {
    EXPECT_DOUBLE_EQ(table.yieldShift[r], shift[r]);
    EXPECT_DOUBLE_EQ(table.ervChange[r], erv[r]);
    for (int c = 0; c < 5; ++c) {
      ASSERT_TRUE(table.cells[r][c].has_value()) << r << "," << c;
      EXPECT_NEAR(*table.cells[r][c], Recalculated(erv[c], shift[r], {"Office"}), 1e-6) << r << "," << c;
    }
  }
  // The centre cell is the valuation's own net value.
  EXPECT_NEAR(*table.cells[2][2], Recalculated(0, 0, {}), 1e-6);
  // Values fall as yields rise and rise with the rental values.
  EXPECT_GT(*table.cells[0][2], *table.cells[4][2]);
  EXPECT_LT(*table.cells[2][0], *table.cells[2][4]);
  EXPECT_EQ(Bytes(k), before);
  EXPECT_FALSE(form->IsModified());
  EXPECT_TRUE(m_prompt.messages.empty());

  QDir().mkpath(QStringLiteral("analysis"));
  window.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.grab().save(QStringLiteral("analysis/sensitivity.png")));
}

// A shifted yield above 100 or not above 0 gives "n/a" cells, never a
// value computed with another row's rate.
TEST_F(SensitivityTest, RatesOutOfRangeGiveNotAvailable) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  PDataSet* c = k.CaptypeTable();
  c->First();
  c->Edit();
  c->FieldByName("CurrentRate")->SetAsFloat(99.5);
  c->FieldByName("ReversionaryRate")->SetAsFloat(1.5);
  c->Post();
  const QByteArray before = Bytes(k, true);
  TSensForm window(&k, form);
  window.YieldStep()->SetValue(1);
  ASSERT_TRUE(window.ReportClick());
  const TSensTable& table = window.Data().Table();
  // Retail: 99.5 + 1 > 100 and 1.5 - 2 <= 0; only the rows -1 and 0 can be valued.
  const bool valued[] = {false, true, true, false, false};
  for (int r = 0; r < 5; ++r)
    for (int col = 0; col < 5; ++col) EXPECT_EQ(table.cells[r][col].has_value(), valued[r]) << r << "," << col;
  TSensTableModel* model = window.TableModel();
  EXPECT_EQ(model->data(model->index(3, TSensTableModel::Value1), Qt::DisplayRole).toString(), "n/a");
  EXPECT_FALSE(model->data(model->index(3, TSensTableModel::Value1), TSensTableModel::RawValueRole).isValid());
  EXPECT_EQ(Bytes(k), before);
}

// A new valuation's capitalisation type at 0%: the unshifted row values the
// valuation as it is (its centre cell once stayed blank); only the rows
// shifted to 0% or below are n/a.
TEST_F(SensitivityTest, UnshiftedRowIsValuedAtAZeroRate) {
  TKelvo k;
  k.NewFromTemplate(QString());
  AddFixtureRecord(k.CaptypeTable(), "Retail");  // every rate 0
  k.Calculate();
  k.CalculateDCF();
  const double own = k.Net();
  TSensData data;
  data.LoadCaptypes(k);
  data.Run(k, 10, 0.5);
  ASSERT_TRUE(data.Table().valid);
  const bool valued[] = {false, false, true, true, true};
  for (int r = 0; r < 5; ++r)
    for (int col = 0; col < 5; ++col) EXPECT_EQ(data.Table().cells[r][col].has_value(), valued[r]) << r << "," << col;
  ASSERT_TRUE(data.Table().cells[2][2].has_value());
  EXPECT_EQ(*data.Table().cells[2][2], own);
}

// A cell whose calculation throws ends the run with the calculation-problem
// message; the records are back as they were. A second click during a run
// starts nothing.
TEST_F(SensitivityTest, ThrowingCellRestoresAndRunsDoNotNest) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  const QByteArray before = Bytes(k, true);
  TSensForm window(&k, form);
  int calls = 0;
  bool fail = true;
  window.Data().result = [&](TKelvo& v) {
    if (++calls == 8 && fail) throw std::runtime_error("A rate of -100% or below cannot be used in a valuation factor");
    return TSensData::NetValue(v);
  };
  EXPECT_FALSE(window.ReportClick());
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].text,
            "Kelvo Tessivar encountered a calculation problem (A rate of -100% or below cannot be used in a "
            "valuation factor).");
  EXPECT_FALSE(window.Data().Table().valid);
  EXPECT_EQ(window.TableModel()->rowCount(), 0);
  EXPECT_EQ(Bytes(k), before);
  EXPECT_FALSE(window.Busy());

  calls = 0;
  fail = false;
  int nested = 0;
  auto progress = window.Data().progress;
  window.Data().progress = [&](int done) {
    progress(done);
    if (done == 3 && !window.ReportClick()) ++nested;  // refused while busy
  };
  EXPECT_TRUE(window.ReportClick());
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(calls, 25);
  EXPECT_EQ(Bytes(k), before);
}

// Steps typed by keys: text that is not a number gets a warning naming its
// box, whether the box is left or Report is pressed from it by Enter; Enter
// then runs nothing, and the box shows its former step (never a silent
// reset). A good step typed and entered runs the table with it.
TEST_F(SensitivityTest, StepsThatAreNotNumbersAreNamedAndRunNothing) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TSensForm window(&form->GetKelvo(), form);
  window.show();
  window.activateWindow();
  QCoreApplication::processEvents();
  TNumberEdit* erv = window.ErvStep();
  TNumberEdit* yield = window.YieldStep();
  const struct {
    TNumberEdit* box;
    const char* typed;
    Qt::Key then;  // Tab leaves the box, Return presses Report
    const char* message;
    const char* shown;  // in the box afterwards
  } cases[] = {
      {erv, "abc", Qt::Key_Return, "ERV: 'abc' is not a valid number.", "10.000"},
      {erv, "5%x", Qt::Key_Tab, "ERV: '5%x' is not a valid number.", "10.000%"},
      {yield, "0,25", Qt::Key_Return, "Yield: '0,25' is not a valid number.", "0.100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    m_prompt.messages.clear();
    c.box->setFocus();
    Type(c.box, c.typed);
    QTest::keyClick(c.box, c.then);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{c.message});
    EXPECT_EQ(c.box->text(), c.shown);
    EXPECT_FALSE(window.Data().Table().valid);  // nothing ran
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  }
  EXPECT_EQ(erv->Value(), 10);
  EXPECT_EQ(yield->Value(), 0.1);

  m_prompt.messages.clear();
  erv->setFocus();
  Type(erv, "5");
  QTest::keyClick(erv, Qt::Key_Return);
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
  ASSERT_TRUE(window.Data().Table().valid);
  const double changes[] = {-10, -5, 0, 5, 10};  // -2, -1, 0, 1, 2 steps of 5%
  for (int c = 0; c < 5; ++c) EXPECT_DOUBLE_EQ(window.Data().Table().ervChange[c], changes[c]);
}

// With no tenants and no capitalisation types the table still fills.
TEST_F(SensitivityTest, EmptyValuation) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TSensData data;
  data.LoadCaptypes(k);
  data.Run(k, 10, 0.1);
  ASSERT_TRUE(data.Table().valid);
  for (const auto& row : data.Table().cells)
    for (const auto& cell : row) EXPECT_EQ(cell, data.Table().cells[0][0]);
}

}  // namespace
