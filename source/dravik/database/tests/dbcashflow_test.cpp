// The database cash-flow window over stored revisions whose DCF lines are
// worked out by hand (DBCashflowFixture.h): the sheet's cells for each
// purchase and exit method, the IRR purchase, an empty filter, a cancel and
// a close during a run, the saved workbook read back with openpyxl, the
// copied text, the controls' defaults and enabling rules.

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <functional>
#include <optional>

#include "DBCashflowFixture.h"
#include "DBCashflowFrm.h"
#include "FieldEdits.h"
#include "WorkbookSheet.h"

namespace {


// "1,234,567" or "(1,234,567)": money as the summary lines show it.
QString Money(double v) {
  QString digits = QString::number(std::llround(std::abs(v)));
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return v < -0.5 ? '(' + digits + ')' : digits;
}

class CashflowFormTest : public ::testing::Test {
 public:
  void SetUp() override {
    conn.OpenNew();
    dbtest::StoreRevisions(*conn.data, dbtest::CashflowProperties());
    MakeForm();
  }
  void MakeForm() {
    form = std::make_unique<TDBCashflowForm>(*conn.data, nullptr);
    form->resize(1300, 800);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  template <typename T>
  T* W(const char* name) {
    T* w = form->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Tab(int index) {
    QTabBar* bar = W<QTabWidget>("OptionPages")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    ASSERT_EQ(W<QTabWidget>("OptionPages")->currentIndex(), index);
  }
  // Types over the whole text of a box, then leaves it.
  void Type(QWidget* w, const QString& text) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
    QTest::keyClick(w, Qt::Key_Tab);
  }
  // A click on the button's indicator.
  void Click(const char* name) {
    QAbstractButton* b = W<QAbstractButton>(name);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  }
  // Picks a list item by typing its first letters, or the blank last item.
  void Choose(const char* name, const QString& item) {
    auto* c = W<QComboBox>(name);
    c->setFocus();
    if (item.isEmpty()) QTest::keyClick(c, Qt::Key_End);
    else QTest::keyClicks(c, item);
    ASSERT_EQ(c->currentText(), item);
  }
  // The window's settings of the tests: 01/01/2020 for five years in yearly
  // periods (six consolidation periods, the last 01/2025), discounted at 10%.
  void BaseSettings() {
    Tab(0);
    Type(W<TDateEdit>("StartDate"), "01/01/2020");
    ASSERT_EQ(W<TDateEdit>("StartDate")->Date(), QDate(2020, 1, 1));
    Type(W<QSpinBox>("Term"), "5");
    Type(W<TNumberEdit>("DiscountRate"), "10");
  }
  void Calculate() { QTest::keyClick(form.get(), Qt::Key_F5); }

  std::optional<TSheetCell> At(int col, int row) const { return form->Sheet().Cell(col, row); }
  QString Text(int col, int row) const {
    const std::optional<TSheetCell> c = At(col, row);
    return c ? c->DisplayText() : QString();
  }
  double Num(int col, int row) const {
    const std::optional<TSheetCell> c = At(col, row);
    EXPECT_TRUE(c && c->kind == TSheetCell::Kind::Number) << "col " << col << " row " << row;
    return c ? c->number : 0;
  }
  // Rows whose column 0 reads `label`, top down.
  std::vector<int> Rows(const QString& label) const {
    std::vector<int> out;
    for (int r = 0; r <= form->Sheet().RowCount(); ++r)
      if (Text(0, r) == label) out.push_back(r);
    return out;
  }
  void ExpectRow(int row, const std::vector<double>& values, const char* what) const {
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(Num(int(i) + 3, row), values[i], 0.005) << what << " period " << i;
  }

  dbtest::Connection conn;
  QTemporaryDir temp;
  ScriptedPrompter prompt;
  std::unique_ptr<TDBCashflowForm> form;
};

const std::vector<double> kRentA = {60000, 60000, 60000, 60000, 60000, 0};
const std::vector<double> kRentB = {24000, 24000, 24000, 24000, 24000, 0};
const std::vector<double> kRentAll = {84000, 84000, 84000, 84000, 84000, 0};
const std::vector<double> kNone(6, 0.0);

TEST_F(CashflowFormTest, DefaultsRangesAndEnablingRules) {
  EXPECT_EQ(form->windowTitle(), "Cashflow");
  EXPECT_EQ(W<TDateEdit>("StartDate")->Date(), QDate::currentDate());
  EXPECT_EQ(W<QSpinBox>("Term")->value(), 10);
  EXPECT_EQ(W<QSpinBox>("Term")->minimum(), 1);
  EXPECT_EQ(W<QSpinBox>("Term")->maximum(), 99);
  EXPECT_EQ(W<QSpinBox>("Months")->value(), 0);
  EXPECT_EQ(W<QSpinBox>("Months")->maximum(), 11);
  EXPECT_EQ(W<QSpinBox>("Interval")->value(), 12);
  EXPECT_EQ(W<QSpinBox>("Interval")->minimum(), 1);
  EXPECT_EQ(W<QComboBox>("QuarterDays")->currentText(), "(none)");
  EXPECT_EQ(W<QComboBox>("QuarterDays")->count(), 13);
  EXPECT_EQ(W<QComboBox>("GroupField")->currentText(), "Portfolio");
  EXPECT_EQ(W<QComboBox>("PurchaseValuationValue")->currentText(), "Gross");
  EXPECT_EQ(W<QComboBox>("ExitValuationValue")->count(), 4);
  for (const char* rate : {"GrowthRate", "DiscountRate", "PurchaseValue", "cxExitValue", "cxIRR", "InitialYield",
                           "EquivalentYield"})
    EXPECT_EQ(W<TNumberEdit>(rate)->Value(), 0.0) << rate;
  EXPECT_EQ(W<TNumberEdit>("DiscountRate")->text(), "0.000%");
  EXPECT_TRUE(W<QRadioButton>("btnPurchaseValuation")->isChecked());
  EXPECT_TRUE(W<QRadioButton>("btnExitValuation")->isChecked());
  EXPECT_EQ(form->RevisionQuery().SQL().find("ORDER BY TProperty.Portfolio, TProperty.Name") != std::string::npos, true);

  // Which editors each choice enables.
  struct Case {
    int tab;
    const char* button;
    std::vector<const char*> enabled, disabled;
  } cases[] = {
      {0, "btnOverride", {"GrowthRate"}, {}},
      {1, "btnPurchaseValue", {"PurchaseValue"}, {"PurchaseValuationValue", "Recalculate", "cxIRR"}},
      {1, "btnIRR", {"cxIRR"}, {"PurchaseValue", "PurchaseValuationValue", "Recalculate"}},
      {1, "btnPurchaseValuation", {"PurchaseValuationValue", "Recalculate"}, {"PurchaseValue", "cxIRR"}},
      {2, "btnExitValue", {"cxExitValue"}, {"ExitValuationValue", "InitialYield", "EquivalentYield"}},
      {2, "btnInitialYield", {"InitialYield"}, {"cxExitValue", "ExitValuationValue", "EquivalentYield"}},
      {2, "btnEquivalentYield", {"EquivalentYield"}, {"cxExitValue", "ExitValuationValue", "InitialYield"}},
      {2, "btnExitValuation", {"ExitValuationValue"}, {"cxExitValue", "InitialYield", "EquivalentYield"}},
  };
  EXPECT_FALSE(W<QWidget>("GrowthRate")->isEnabled());
  for (const Case& c : cases) {
    Tab(c.tab);
    Click(c.button);
    for (const char* e : c.enabled) EXPECT_TRUE(W<QWidget>(e)->isEnabled()) << c.button << " " << e;
    for (const char* d : c.disabled) EXPECT_FALSE(W<QWidget>(d)->isEnabled()) << c.button << " " << d;
  }
  // The group choice rebuilds the query; "(All)" orders by name only.
  Tab(0);
  Choose("GroupField", "(All)");
  const std::string sql = form->RevisionQuery().SQL();
  EXPECT_NE(sql.find("ORDER BY TProperty.Name"), std::string::npos);
  EXPECT_EQ(sql.find("TRIM("), std::string::npos);
}

// The whole sheet of one run: group Portfolio, purchase from the stored
// gross, exit by valuation at 01/2025 (gross), 10%.
TEST_F(CashflowFormTest, SheetOfARunWorkedOutByHand) {
  BaseSettings();
  Calculate();
  const TWorkbookSheet& s = form->Sheet();
  EXPECT_TRUE(s.ReadOnly());
  const QStringList months = {"01/2020", "01/2021", "01/2022", "01/2023", "01/2024", "01/2025"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Text(i + 3, 1), months[i]);
    EXPECT_TRUE(At(i + 3, 1)->bold);
    EXPECT_EQ(At(i + 3, 1)->align, TSheetCell::Align::Right);
  }
  EXPECT_EQ(s.ColumnWidth(0), 120);
  EXPECT_EQ(s.ColumnWidth(1), 120);

  // North: Alpha House (Broken Yard contributes nothing); South: Beta Works.
  EXPECT_EQ(Text(0, 2), "North");
  EXPECT_TRUE(At(0, 2)->bold);
  EXPECT_EQ(At(0, 2)->fill, kPalettePaleBlue);
  struct Block {
    int row;  // the property row
    const char* name;
    const char* number;
    const char* tenant;
    const char* tenantNumber;
    const std::vector<double>& rent;
    double price, exit;
  } blocks[] = {{3, "Alpha House", "A1", "Shop", "1", kRentA, 990000, 1000000},
                {17, "Beta Works", "B2", "Unit", "2", kRentB, 310000, 300000}};
  EXPECT_EQ(Text(0, 16), "South");
  for (const Block& b : blocks) {
    EXPECT_EQ(Text(0, b.row), b.name);
    EXPECT_EQ(Text(1, b.row), b.number);
    EXPECT_TRUE(At(0, b.row)->bold && At(1, b.row)->bold);
    for (int c = 0; c <= 8; ++c) EXPECT_EQ(At(c, b.row)->fill, kPaletteLightYellow) << b.name << " col " << c;
    EXPECT_FALSE(At(9, b.row));
    EXPECT_EQ(Text(0, b.row + 1), b.tenant);
    EXPECT_EQ(Text(1, b.row + 1), b.tenantNumber);
    ExpectRow(b.row + 1, b.rent, b.tenant);
    const char* lines[] = {"Gross",        "Head Rent", "Costs",   "Net Income",         "Review Costs",
                           "Reletting Costs", "Finance", "Capital Expenditure", "Net Cashflow"};
    for (int k = 0; k < 9; ++k) {
      const int r = b.row + 2 + k;
      EXPECT_EQ(Text(0, r), lines[k]);
      const bool rentLine = k == 0 || k == 3 || k == 8;  // gross, net income, net cash flow
      ExpectRow(r, rentLine ? b.rent : kNone, lines[k]);
      EXPECT_EQ(At(3, r)->format, kFormatBracketAmount);
    }
    EXPECT_EQ(Text(0, b.row + 11), "Purchase Price");
    EXPECT_FALSE(At(0, b.row + 11)->bold);
    EXPECT_DOUBLE_EQ(Num(3, b.row + 11), -b.price);
    EXPECT_EQ(Text(3, b.row + 11), Money(-b.price));
    EXPECT_EQ(Text(0, b.row + 12), "Exit Value");
    EXPECT_NEAR(Num(8, b.row + 12), b.exit, 0.005);
  }
  EXPECT_TRUE(Rows("Broken Yard").empty());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].text.contains("Broken Yard")) << prompt.messages[0].text.toStdString();

  // Totals.
  EXPECT_EQ(Text(0, 30), "Total");
  EXPECT_TRUE(At(0, 30)->bold);
  EXPECT_EQ(At(8, 30)->fill, kPaletteLightYellow);
  const char* sums[] = {"Gross",        "Head Rent",       "Costs",   "Net Income",
                        "Review Costs", "Reletting Costs", "Finance", "Capital Expenditure"};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(Text(0, 31 + k), sums[k]);
    ExpectRow(31 + k, k == 0 || k == 3 ? kRentAll : kNone, sums[k]);
  }
  EXPECT_FALSE(At(0, 39));
  const double purchase = 1300000, exit = 1300000;  // 990,000 + 310,000; 1,000,000 + 300,000
  EXPECT_EQ(Text(0, 40), "Purchase Price");
  EXPECT_TRUE(At(3, 40)->bold);
  EXPECT_DOUBLE_EQ(Num(3, 40), -purchase);
  EXPECT_EQ(Text(0, 41), "Exit Value");
  EXPECT_NEAR(Num(8, 41), exit, 0.005);
  const std::vector<double> net = {84000 - purchase, 84000, 84000, 84000, 84000, exit};
  EXPECT_EQ(Text(0, 42), "Net Cashflow");
  ExpectRow(42, net, "Net Cashflow");
  EXPECT_EQ(Text(0, 43), "Present Value");
  std::vector<double> pv;
  for (size_t k = 0; k < net.size(); ++k) pv.push_back(net[k] / std::pow(1.1, double(k)));
  ExpectRow(43, pv, "Present Value");
  // by hand: -1,216,000 + 84,000 x 3.1698654 + 1,300,000 / 1.61051 = -142,533.58
  const double npv = YearlyPV(net, 10);
  EXPECT_NEAR(npv, -142533.58, 0.01);
  EXPECT_FALSE(At(0, 44));
  EXPECT_EQ(Text(0, 45), "Purchase Price");
  EXPECT_EQ(Text(1, 45), "(1,300,000)");
  EXPECT_EQ(At(1, 45)->font, kPaletteRed);
  EXPECT_EQ(At(1, 45)->fill, kPalettePaleBlue);
  EXPECT_EQ(Text(0, 46), "Exit Value");
  EXPECT_EQ(Text(1, 46), "1,300,000");
  EXPECT_EQ(Text(0, 47), "NPV");
  EXPECT_EQ(Text(1, 47), "(142,534)");
  EXPECT_EQ(Text(0, 48), "IRR");
  EXPECT_NEAR(Text(1, 48).chopped(1).toDouble(), YearlyIRR(net), 0.0006);
  EXPECT_EQ(s.usedRows, 48);
  EXPECT_EQ(s.usedColumns, 9);
  EXPECT_FALSE(form->Running());
  EXPECT_EQ(form->Action("ToolsCalculate")->text(), "Calculate");

  // The copy: rows 0..48, columns 0..9, tabs and CR LF.
  QTest::mouseClick(W<QWidget>("Worksheet"), Qt::LeftButton);
  form->Action("EditCopy")->trigger();
  const QStringList lines = QGuiApplication::clipboard()->text().split("\r\n");
  ASSERT_EQ(lines.size(), 50);  // the last CR LF ends an empty tail
  EXPECT_EQ(lines[1], "\t\t\t01/2020\t01/2021\t01/2022\t01/2023\t01/2024\t01/2025\t");
  EXPECT_EQ(lines[3], "Alpha House\tA1\t\t\t\t\t\t\t\t");
  EXPECT_EQ(lines[13], "Net Cashflow\t\t\t60,000\t60,000\t60,000\t60,000\t60,000\t0\t");
  EXPECT_EQ(lines[42], "Net Cashflow\t\t\t(1,216,000)\t84,000\t84,000\t84,000\t84,000\t1,300,000\t");
  EXPECT_EQ(lines[45], "Purchase Price\t(1,300,000)\t\t\t\t\t\t\t\t");
  EXPECT_EQ(lines[49], "");

  // Saved and read back with openpyxl: the same cells.
  const QString file = temp.filePath("cashflow.xlsx");
  prompt.saveNames.push_back(file);
  form->Action("FileSave")->trigger();
  ASSERT_EQ(prompt.filters.back(), "Spreadsheets (*.xlsx)|*.xlsx");
  QProcess py;
  py.start("/usr/bin/python3",
           {"-c",
            "import openpyxl,sys\n"
            "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
            "for row in ws.iter_rows():\n"
            "  for c in row:\n"
            "    if c.value is not None:\n"
            "      print(c.row-1, c.column-1, repr(c.value), int(bool(c.font.b)), c.number_format, sep='\\t')\n",
            file});
  ASSERT_TRUE(py.waitForFinished(20000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  int seen = 0;
  for (const QString& line : QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split('\t');
    ASSERT_EQ(f.size(), 5) << line.toStdString();
    const int row = f[0].toInt(), col = f[1].toInt();
    const std::optional<TSheetCell> c = At(col, row);
    ASSERT_TRUE(c) << line.toStdString();
    ++seen;
    EXPECT_EQ(f[3] == "1", c->bold) << line.toStdString();
    if (c->kind == TSheetCell::Kind::Number) {
      EXPECT_NEAR(f[2].toDouble(), c->number, 1e-6) << line.toStdString();
      EXPECT_EQ(f[4], "#,##0_);[Red](#,##0)") << line.toStdString();
    } else {
      EXPECT_EQ(f[2], "'" + c->text + "'") << line.toStdString();
    }
  }
  int cells = 0;
  for (int r = 0; r < s.RowCount(); ++r)
    for (int c = 0; c < s.ColumnCount(); ++c)
      if (At(c, r) && At(c, r)->kind != TSheetCell::Kind::Empty) ++cells;
  EXPECT_EQ(seen, cells);

  // The worksheet as shown.
  QDir().mkpath("screenshots");
  EXPECT_TRUE(form->grab().save("screenshots/dbcashflow_worksheet.png"));
}

// Each purchase and exit method, by hand from the table at the top of the
// fixture: the per-property rows, the total lines, the consolidated net cash
// flow and the summary lines.
TEST_F(CashflowFormTest, PurchaseAndExitMethods) {
  struct Case {
    const char* name;
    std::function<void(CashflowFormTest&)> choose;
    std::vector<double> prices;  // per property, in sheet order (none: no rows)
    std::vector<double> exits;
    double purchase, exit;
    // The IRR the run must come out at; none: the rate at which the net
    // cash flow's value is 0, worked out here.
    std::optional<double> irr;
  };
  using T = CashflowFormTest;
  const Case cases[] = {
      {"stored net, exit value",
       [](T& t) {
         t.Tab(1);
         t.Choose("PurchaseValuationValue", "Net");
         t.Tab(2);
         t.Click("btnExitValue");
         t.Type(t.W<TNumberEdit>("cxExitValue"), "1500000");
       },
       {980000, 305000}, {}, 1285000, 1500000, {}},
      {"stored rounded net, initial yield 5%",
       [](T& t) {
         t.Tab(1);
         t.Choose("PurchaseValuationValue", "Rounded Net");
         t.Tab(2);
         t.Click("btnInitialYield");
         t.Type(t.W<TNumberEdit>("InitialYield"), "5");
       },
       // 60,000 / 5% and 24,000 / 5%
       {975000, 300000}, {1200000, 480000}, 1275000, 1680000, {}},
      {"revalued gross, initial yield 0",
       [](T& t) {
         t.Tab(1);
         t.Click("Recalculate");
         t.Tab(2);
         t.Click("btnInitialYield");
       },
       // 60,000 / 6% and 24,000 / 8%
       // no exit: the flows' rate is -37%, below the lowest the search tries (0%)
       {1000000, 300000}, {}, 1300000, 0, 0.0},
      {"blank figure, equivalent yield 8%",
       [](T& t) {
         t.Tab(1);
         t.Choose("PurchaseValuationValue", "");
         t.Tab(2);
         t.Click("btnEquivalentYield");
         t.Type(t.W<TNumberEdit>("EquivalentYield"), "8");
       },
       // 60,000 / 8% and 24,000 / 8%
       // nothing paid: no rate at all
       {0, 0}, {750000, 300000}, 0, 1050000, 0.0},
      {"value, exit valuation net",
       [](T& t) {
         t.Tab(1);
         t.Click("btnPurchaseValue");
         t.Type(t.W<TNumberEdit>("PurchaseValue"), "1250000");
         t.Tab(2);
         t.Choose("ExitValuationValue", "Net");
       },
       {}, {1000000, 300000}, 1250000, 1300000, {}},
      {"IRR 7%, exit valuation gross",
       [](T& t) {
         t.Tab(1);
         t.Click("btnIRR");
         t.Type(t.W<TNumberEdit>("cxIRR"), "7");
       },
       // the price is the value at 7% of 84,000 x 5 and 1,300,000 at 01/2025
       {}, {1000000, 300000}, YearlyPV({84000, 84000, 84000, 84000, 84000, 1300000}, 7), 1300000, 7.0},
  };
  // Texts never follow the process locale (German groups with ".").
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  struct Restore {
    QLocale locale;
    ~Restore() { QLocale::setDefault(locale); }
  } restore{before};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm();
    prompt.messages.clear();
    BaseSettings();
    c.choose(*this);
    Calculate();
    const int total = Rows("Total").at(0);
    std::vector<double> prices, exits;
    for (int r : Rows("Purchase Price"))
      if (r < total) prices.push_back(-Num(3, r));
    for (int r : Rows("Exit Value"))
      if (r < total) exits.push_back(Num(8, r));
    ASSERT_EQ(prices.size(), c.prices.size());
    for (size_t i = 0; i < prices.size(); ++i) EXPECT_NEAR(prices[i], c.prices[i], 0.005) << i;
    ASSERT_EQ(exits.size(), c.exits.size());
    for (size_t i = 0; i < exits.size(); ++i) EXPECT_NEAR(exits[i], c.exits[i], 0.005) << i;

    const int p = total + 10;
    EXPECT_EQ(Text(0, p), "Purchase Price");
    EXPECT_NEAR(Num(3, p), -c.purchase, 0.005);
    EXPECT_NEAR(Num(8, p + 1), c.exit, 0.005);
    const std::vector<double> net = {84000 - c.purchase, 84000, 84000, 84000, 84000, c.exit};
    ExpectRow(p + 2, net, "Net Cashflow");
    EXPECT_EQ(Text(1, p + 5), Money(-c.purchase));
    EXPECT_EQ(Text(1, p + 6), Money(c.exit));
    EXPECT_EQ(Text(1, p + 7), Money(YearlyPV(net, 10)));
    const double irr = Text(1, p + 8).chopped(1).toDouble();
    EXPECT_NEAR(irr, c.irr ? *c.irr : YearlyIRR(net), 0.0006);
  }
}

TEST_F(CashflowFormTest, AFilterThatLetsNothingThroughGivesZeroTotals) {
  BaseSettings();
  // Name is equal to "Nobody", built in the query panel.
  QWidget* group = W<QWidget>("group");
  QTest::mouseClick(group->findChild<QAbstractButton*>("addRow", Qt::FindDirectChildrenOnly), Qt::LeftButton);
  QWidget* row = W<QWidget>("row_0");
  QTest::keyClicks(row->findChild<QComboBox*>("field", Qt::FindDirectChildrenOnly), "Name");
  QTest::keyClicks(row->findChild<QWidget*>("value", Qt::FindDirectChildrenOnly), "Nobody");
  EXPECT_EQ(W<QTableView>("Properties")->model()->rowCount(), 0);
  EXPECT_NE(form->RevisionQuery().SQL().find(":Filter1"), std::string::npos);
  Calculate();

  EXPECT_EQ(Text(3, 1), "01/2020");
  EXPECT_EQ(Text(0, 2), "Total");
  for (int k = 0; k < 8; ++k) ExpectRow(3 + k, kNone, "sum");
  EXPECT_EQ(Text(0, 12), "Purchase Price");
  EXPECT_EQ(Text(0, 14), "Net Cashflow");
  ExpectRow(14, kNone, "Net Cashflow");
  ExpectRow(15, kNone, "Present Value");
  const char* labels[] = {"Purchase Price", "Exit Value", "NPV", "IRR"};
  const char* values[] = {"0", "0", "0", "0.000%"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Text(0, 17 + k), labels[k]);
    EXPECT_EQ(Text(1, 17 + k), values[k]);
  }
  EXPECT_EQ(form->Sheet().usedRows, 20);
  EXPECT_EQ(prompt.MessageTexts(), QStringList{"The report covers no property: no property meets the filter."});
}

// Properties without a portfolio: the Group "Portfolio" the window starts
// with leaves all of them out. The sheet of zeros comes with a word naming
// the group; with "(All)" the run covers them.
class CashflowNoPortfolioTest : public CashflowFormTest {
 public:
  void SetUp() override {
    conn.OpenNew();
    std::vector<dbtest::StoredValuation> list(dbtest::CashflowProperties().begin(),
                                              dbtest::CashflowProperties().begin() + 2);
    for (dbtest::StoredValuation& v : list) v.portfolio = "";
    dbtest::StoreRevisions(*conn.data, list);
    MakeForm();
  }
};

TEST_F(CashflowNoPortfolioTest, AGroupThatLeavesEveryPropertyOutIsSaid) {
  BaseSettings();
  ASSERT_EQ(W<QComboBox>("GroupField")->currentText(), "Portfolio");
  EXPECT_EQ(W<QTableView>("Properties")->model()->rowCount(), 0);
  Calculate();
  ExpectRow(3, kNone, "Gross");
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList{"The report covers no property: the Group \"Portfolio\" leaves out every property whose "
                        "Portfolio is empty, which is every property. Choose the Group \"(All)\" to report them."});
  prompt.messages.clear();
  Choose("GroupField", "(All)");
  Calculate();
  EXPECT_TRUE(prompt.messages.empty());
  const std::vector<int> gross = Rows("Gross");
  ASSERT_FALSE(gross.empty());
  ExpectRow(gross.back(), kRentAll, "Gross total");
}

// A cancel answered after the first property: the totals hold that
// property alone, and the sheet says so. While the run goes on, the window
// takes no other action.
TEST_F(CashflowFormTest, CancelAfterTheFirstPropertyKeepsItsTotals) {
  BaseSettings();
  int rows = 0;
  bool lockedWhileRunning = true;
  form->beforeRow = [&] {
    lockedWhileRunning = lockedWhileRunning && form->Running() && !form->Action("FileSave")->isEnabled() &&
                         !W<QWidget>("OptionPages")->isEnabled() &&
                         form->Action("ToolsCalculate")->text() == "Cancel";
    if (++rows == 2) {
      prompt.answers.push_back(Answer::Yes);
      Calculate();  // F5 again: the question
    }
  };
  Calculate();
  EXPECT_TRUE(lockedWhileRunning);
  EXPECT_EQ(prompt.questions, QStringList{"Are you sure you want to cancel?"});
  EXPECT_TRUE(form->LastOutcome().cancelled);
  EXPECT_TRUE(Rows("Beta Works").empty());
  const int total = Rows("Total").at(0);
  ExpectRow(total + 1, kRentA, "Gross");
  ExpectRow(total + 4, kRentA, "Net Income");
  EXPECT_DOUBLE_EQ(Num(3, total + 10), -990000.0);
  EXPECT_NEAR(Num(8, total + 11), 1000000, 0.005);
  ExpectRow(total + 12, {60000 - 990000.0, 60000, 60000, 60000, 60000, 1000000}, "Net Cashflow");
  // The sheet says so above its headings, and so does its copy.
  const QString partial = "Partial: the run was cancelled after 1 of 3 properties; the totals cover those alone";
  EXPECT_EQ(Text(0, 0), partial);
  EXPECT_EQ(At(0, 0)->font, kPaletteRed);
  form->Action("EditCopy")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().section("\r\n", 0, 0), partial + "\t\t\t\t\t\t\t\t\t");
  EXPECT_FALSE(form->Running());
  EXPECT_TRUE(W<QWidget>("OptionPages")->isEnabled());
  EXPECT_TRUE(form->Action("FileSave")->isEnabled());
}

// A stored file cut short stops the report with the revision and where it
// ends (no totals follow, the sheet says it is partial); one whose last
// record is an older version's, shorter, goes through as whole, before it.
class CashflowDamageTest : public CashflowFormTest {
 public:
  void SetUp() override {
    using Kept = dbtest::StoredValuation::Kept;
    conn.OpenNew();
    dbtest::StoreRevisions(*conn.data, {{"Alpha House", "A1", "North", "Shop", "1", "60000", "6", 990000, 980000,
                                         975000, false, Kept::kOlder},
                                        {"Delta Court", "D4", "South", "Unit", "4", "24000", "8", 0, 0, 0, false,
                                         Kept::kCut}});
    MakeForm();
  }
};

TEST_F(CashflowDamageTest, ARevisionCutShortStopsTheRunAnOlderOneGoesThrough) {
  BaseSettings();
  Calculate();
  const QString stop = "The stored valuation of Delta Court is damaged: it ends inside a tenant record.";
  EXPECT_EQ(form->LastOutcome().error, stop);
  ASSERT_EQ(prompt.MessageTexts(), QStringList{stop});
  EXPECT_EQ(prompt.messages.back().kind, MsgKind::Error);
  ASSERT_EQ(Rows("Alpha House").size(), 1u);
  ExpectRow(Rows("Alpha House").front() + 1, kRentA, "Shop");
  EXPECT_TRUE(Rows("Total").empty());
  EXPECT_EQ(Text(0, 0), "Partial: the run stopped after 1 of 2 properties; no totals");
  EXPECT_FALSE(form->Running());
}

TEST_F(CashflowFormTest, CloseDuringARunCancelsThenCloses) {
  BaseSettings();
  form->beforeRow = [&] { form->Action("FileClose")->trigger(); };
  Calculate();
  EXPECT_TRUE(form->LastOutcome().cancelled);
  EXPECT_TRUE(prompt.questions.isEmpty());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
  // No stored valuation was left behind in the temporary folder.
  EXPECT_TRUE(QDir(conn.TempFolder()).entryList(QDir::Files).isEmpty());
}

// A number typed into the filter that does not read refuses the run,
// naming the value, and the rows stay those of the last good filter; a run
// that fails on the way leaves the window idle, so Escape closes it.
TEST_F(CashflowFormTest, AnUnreadNumberRefusesTheRunAndAFailedRunLeavesTheWindowClosable) {
  BaseSettings();
  QWidget* group = W<QWidget>("group");
  QTest::mouseClick(group->findChild<QAbstractButton*>("addRow", Qt::FindDirectChildrenOnly), Qt::LeftButton);
  QWidget* row = W<QWidget>("row_0");
  QTest::keyClicks(row->findChild<QComboBox*>("field", Qt::FindDirectChildrenOnly), "Gross");
  auto* value = row->findChild<QLineEdit*>("value", Qt::FindDirectChildrenOnly);
  ASSERT_NE(value, nullptr);
  QTest::keyClicks(value, "310,000x");
  // The last good filter, Gross = 310,000: by hand Beta Works alone, never
  // the whole portfolio.
  EXPECT_EQ(W<QTableView>("Properties")->model()->rowCount(), 1);
  Tab(1);
  Calculate();
  EXPECT_EQ(prompt.MessageTexts(), QStringList{"Gross: '310,000x' is not a valid number."});
  EXPECT_EQ(W<QTabWidget>("OptionPages")->currentIndex(), 0);
  EXPECT_EQ(form->focusWidget(), value);
  EXPECT_EQ(form->Sheet().usedRows, 0);  // nothing ran
  EXPECT_FALSE(form->Running());

  // Mended; the run then fails on the way (a failure the calculation guard
  // does not take): the error report, and the window is idle again.
  QTest::keyClick(value, Qt::Key_Backspace);
  EXPECT_EQ(W<QTableView>("Properties")->model()->rowCount(), 1);
  form->beforeRow = [] { throw 1; };
  prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });  // the error report: go on
  Calculate();
  EXPECT_EQ(prompt.dialogTitles.size(), 1);
  EXPECT_FALSE(form->Running());
  EXPECT_EQ(form->Action("ToolsCalculate")->text(), "Calculate");
  EXPECT_TRUE(W<QWidget>("OptionPages")->isEnabled());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

// Figures typed into the filter as a valuer writes them, thousands' commas
// and all, then Tab and F5: the run covers the properties above the figure
// the valuer means (by hand: Gross > 300,000.50 takes Alpha House at
// 990,000 and Beta Works at 310,000, not Broken Yard at 0), the query
// holding that figure. A figure that does not read, or none, is named in a
// message, its box marked and given the focus, and nothing runs; the sheet
// of the last run is still copied and saved.
TEST_F(CashflowFormTest, FiguresTypedWithThousandsCommasFilterTheRunAndOthersAreRefused) {
  BaseSettings();
  QWidget* group = W<QWidget>("group");
  auto* add = group->findChild<QAbstractButton*>("addRow", Qt::FindDirectChildrenOnly);
  add->setFocus();
  QTest::keyClick(add, Qt::Key_Space);
  QWidget* row = W<QWidget>("row_0");
  QTest::keyClicks(row->findChild<QComboBox*>("field", Qt::FindDirectChildrenOnly), "Gross");
  auto* op = row->findChild<QComboBox*>("operator", Qt::FindDirectChildrenOnly);
  while (op->currentText() != "is greater than") QTest::keyClick(op, Qt::Key_Down);
  auto* value = row->findChild<QLineEdit*>("value", Qt::FindDirectChildrenOnly);
  op->setFocus();
  QTest::keyClick(op, Qt::Key_Tab);
  ASSERT_EQ(form->focusWidget(), value);
  QTest::keyClicks(value, "300,000.50");
  QTest::keyClick(value, Qt::Key_Tab);
  Calculate();
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(std::get<double>(form->RevisionQuery().Params().ParamByName("Filter1").Value),
            300000.5);
  EXPECT_EQ(Rows("Alpha House").size(), 1u);
  EXPECT_EQ(Rows("Beta Works").size(), 1u);
  EXPECT_TRUE(Rows("Broken Yard").empty());
  ASSERT_EQ(Rows("Total").size(), 1u);
  ExpectRow(Rows("Total").front() + 1, kRentAll, "Gross");
  const int usedRows = form->Sheet().usedRows;

  const struct {
    const char* typed;
    const char* message;
  } refused[] = {
      {"2,", "Gross: '2,' is not a valid number."},
      {"1.2.3", "Gross: '1.2.3' is not a valid number."},
      {"", "Gross: an empty box is not a valid number."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.typed);
    value->setFocus();
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    if (*c.typed)
      QTest::keyClicks(value, c.typed);
    else
      QTest::keyClick(value, Qt::Key_Delete);
    QTest::keyClick(value, Qt::Key_Tab);
    Tab(2);
    prompt.messages.clear();
    Calculate();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{c.message});
    EXPECT_EQ(W<QTabWidget>("OptionPages")->currentIndex(), 0);
    EXPECT_EQ(form->focusWidget(), value);
    EXPECT_TRUE(value->property("unread").toBool());
    EXPECT_EQ(form->Sheet().usedRows, usedRows);
    EXPECT_EQ(Rows("Alpha House").size(), 1u);  // the last run's sheet
    EXPECT_FALSE(form->Running());
  }
  // The sheet's own actions take the sheet as it is.
  prompt.messages.clear();
  form->Action("EditCopy")->trigger();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Beta Works\tB2"));
  const QString file = temp.filePath("refused.xlsx");
  prompt.saveNames.push_back(file);
  form->Action("FileSave")->trigger();
  EXPECT_TRUE(QFileInfo(file).size() > 0);
  EXPECT_TRUE(prompt.messages.empty());

  value->setFocus();
  QTest::keyClicks(value, "980,000");
  QTest::keyClick(value, Qt::Key_Tab);
  Calculate();
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(std::get<double>(form->RevisionQuery().Params().ParamByName("Filter1").Value),
            980000.0);
  EXPECT_EQ(Rows("Alpha House").size(), 1u);
  EXPECT_TRUE(Rows("Beta Works").empty());
  ExpectRow(Rows("Total").front() + 1, kRentA, "Gross");
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

// Years typed over the Start Date by the keys, as in the editors' date
// boxes, the box keeping its date when it refuses one: a cash flow starts
// from 01/01/1900 (the engine counts its periods from January 1900, so an
// earlier start gave periods such as "-9/1001") to the year 9999. Calculate
// pressed with a refused date in the box runs nothing. Typed over
// 15/01/2027, 01/01/2027 starts the run in January 2027.
TEST_F(CashflowFormTest, StartDateTakesYearsAsTyped) {
  BaseSettings();
  auto* date = W<TDateEdit>("StartDate");
  const char* const kBeforeYear100 = "Invalid date: a date before the year 100 cannot be stored.";
  const char* const kBefore1900 = "Start Date: the earliest date taken here is 01/01/1900.";
  const struct {
    const char* typed;
    const char* shown;  // after it, over the box showing 15/01/2027
    const char* warning;
  } cases[] = {
      {"01/01/0001", "15/01/2027", kBeforeYear100},
      {"31/12/0099", "15/01/2027", kBeforeYear100},
      {"01/01/0100", "15/01/2027", kBefore1900},
      {"31/12/999", "15/01/2027", "Invalid date."},
      {"31/12/0999", "15/01/2027", kBefore1900},
      {"01/01/1000", "15/01/2027", kBefore1900},
      {"31/12/1899", "15/01/2027", kBefore1900},
      {"01/01/1900", "01/01/1900", nullptr},
      {"31/12/9999", "31/12/9999", nullptr},
      {"01/01/10000", "15/01/2027", "Invalid date."},
      {"01/01/0000", "15/01/2027", "Invalid date."},
      {"", "15/01/2027", "Start Date: an empty box is not a valid date."},
      {"01/01/2027", "01/01/2027", nullptr},
  };
  for (const auto& c : cases) {
    for (const bool byTab : {false, true}) {
      SCOPED_TRACE(std::string(c.typed) + (byTab ? " after Tab" : " after Ctrl+A"));
      Type(date, "15/01/2027");
      ASSERT_EQ(date->text(), "15/01/2027");
      prompt.messages.clear();
      date->setFocus(Qt::TabFocusReason);  // its text selected
      if (!byTab) QTest::keyClick(date, Qt::Key_A, Qt::ControlModifier);
      if (*c.typed)
        QTest::keyClicks(date, c.typed);
      else
        QTest::keyClick(date, Qt::Key_Delete);
      QTest::keyClick(date, Qt::Key_Tab);
      EXPECT_EQ(date->text().toStdString(), c.shown);
      EXPECT_EQ(prompt.MessageTexts().join('\n').toStdString(), c.warning ? c.warning : "");
    }
  }
  // F5 with a year of five digits typed: refused, the box given the focus
  // with its date, and nothing runs.
  date->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(date, "01/01/10000");
  prompt.messages.clear();
  Calculate();
  EXPECT_EQ(prompt.MessageTexts(), QStringList{"Invalid date."});
  EXPECT_EQ(date->text(), "01/01/2027");
  EXPECT_EQ(form->focusWidget(), date);
  EXPECT_EQ(form->Sheet().usedRows, 0);
  // The run after typing 01/01/2027 over 15/01/2027, F5 pressed in the box.
  Type(date, "15/01/2027");
  date->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(date, "01/01/2027");
  prompt.messages.clear();
  Calculate();
  // Only the damaged revision of the fixture is told.
  EXPECT_EQ(prompt.MessageTexts().filter("date"), QStringList());
  EXPECT_EQ(Text(3, 1), "01/2027");
  EXPECT_EQ(Text(8, 1), "01/2032");  // five yearly periods on
}

// The main window's Cashflow action.
TEST_F(CashflowFormTest, ActionChecksTheConnectionAndTheDatabase) {
  form.reset();
  ShowDatabaseCashflow(nullptr, nullptr);
  dbtest::Connection bare;
  ShowDatabaseCashflow(bare.data.get(), nullptr);
  ASSERT_TRUE(bare.data->Connect());
  ShowDatabaseCashflow(bare.data.get(), nullptr);
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"No database is connected.", "No database is connected.", "Database does not exist."}));
  bool maximised = false;
  prompt.dialogs.push_back([&](QDialog& d) {
    maximised = d.windowState() & Qt::WindowMaximized;
    return int(QDialog::Rejected);
  });
  ShowDatabaseCashflow(conn.data.get(), nullptr);
  EXPECT_EQ(prompt.dialogTitles, QStringList{"Cashflow"});
  EXPECT_TRUE(maximised);
}

TEST_F(CashflowFormTest, OptionTabsScreenshots) {
  QDir().mkpath("screenshots");
  const char* names[] = {"dbcashflow_options", "dbcashflow_purchase", "dbcashflow_exit"};
  for (int i = 0; i < 3; ++i) {
    Tab(i);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->grab().save(QString("screenshots/%1.png").arg(names[i])));
  }
}

}  // namespace
