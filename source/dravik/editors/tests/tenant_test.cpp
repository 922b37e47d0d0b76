// The tenant editor: defaults, loading and saving through the document
// window, the question on Escape, the overrented and void rules, the areas
// grid with retail zoning, and the previews the engine gives for the tenant
// as edited.

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include "../../analysis/tests/AnalysisFixture.h"
#include "ChartWidget.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "RecordSchema.h"
#include "RentPreview.h"
#include "TenFrm.h"
#include "TenantAreas.h"

namespace {

class TenantEditor : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Defaults()->SetOverrented(true);
    Defaults()->SetVoidPeriod(6);
    Defaults()->SetReviewFrequency(5);
  }
  // A user edit of one cell of a grid (value typed, editing finished, and
  // what the edit leaves to ask done).
  static void TypeCell(TGridModel* grid, int row, int col, const QString& text) {
    ASSERT_TRUE(grid->setData(grid->index(row, col), text, Qt::EditRole));
    grid->RunAfterEdit();
  }
};

TEST_F(TenantEditor, NewTenantDefaults) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  form.InitNewRecord();
  EXPECT_EQ(form.Profile()->Text(0, 1), "current");
  EXPECT_EQ(form.Profile()->Text(1, 0), "rrd");
  EXPECT_EQ(form.Profile()->Text(1, 1), "erv");
  EXPECT_EQ(Find<QLineEdit>(form, "Gearing")->text(), "100.000%");
  EXPECT_EQ(Find<QSpinBox>(form, "Frequency")->value(), 5);
  EXPECT_EQ(form.Captypes()->Text(0, 0), "");
  EXPECT_EQ(form.Captypes()->data(form.Captypes()->index(0, 1), Qt::DisplayRole).toString(),
            "100.000%");
}

TEST_F(TenantEditor, EditThroughTheTreeSurvivesSaveAndReopen) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(Node(form, "Tenants", "Smith"));
  m_prompt.dialogs.push_back(ChangeAndOk([](QDialog& d) {
    auto& tenant = dynamic_cast<TTenantForm&>(d);
    Type(Find<QLineEdit>(d, "CurrentRent"), "110,000");
    TypeCell(tenant.Areas().Grid(), 1, TTenantAreas::Description, "Mezzanine");
    TypeCell(tenant.Areas().Grid(), 1, TTenantAreas::Area, "250");
    tenant.Profile()->SetText(2, 0, "  LED ");
  }));
  form->PopupEditClick();
  ASSERT_TRUE(form->IsModified());
  TProjectForm* back = SaveAndReopen(form);
  ASSERT_NE(back, nullptr);
  PDataSet* t = back->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Smith"), nullptr);
  EXPECT_EQ(t->FieldByName("CurrentRent")->AsFloat(), 110000);
  EXPECT_EQ(t->FieldByName("Area2")->AsFloat(), 250);
  EXPECT_EQ(t->FieldByName("Area1")->AsFloat(), 1000);                   // untouched row kept
  EXPECT_EQ(QByteArray(t->FieldByName("Date3")->AsString()), "  LED ");  // stored as typed
  // Shown trimmed, lower-cased and in the keyword colour on the next load.
  TTenantForm again(&back->GetKelvo(), nullptr);
  again.LoadRecord(t, t->GetRecord());
  EXPECT_EQ(again.Profile()->Text(2, 0), "led");
  EXPECT_EQ(again.Profile()->data(again.Profile()->index(2, 0), Qt::ForegroundRole).value<QColor>(),
            QColor(Qt::blue));

  // Cancel (answering Yes to losing changes) writes nothing.
  back->Tree()->setCurrentItem(Node(back, "Tenants", "Smith"));
  m_prompt.answers.push_back(Answer::Yes);
  m_prompt.dialogs.push_back([](QDialog& d) {
    Type(Find<QLineEdit>(d, "CurrentRent"), "1");
    d.reject();
    return d.result();
  });
  back->PopupEditClick();
  EXPECT_EQ(m_prompt.questions.back(), "Lose any changes to tenant?");
  TKelvo::FindRecordByName(t, "Smith");
  EXPECT_EQ(t->FieldByName("CurrentRent")->AsFloat(), 110000);
  EXPECT_FALSE(back->IsModified());
}

// A capitalisation type typed into the apportionment grid must exist or be
// created through the document window; otherwise the cell is cleared.
TEST_F(TenantEditor, UnknownCapitalisationTypesAreCreatedOrRefused) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  TKelvo& k = window->GetKelvo();
  TTenantForm form(&k, nullptr);
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Capitalisation Type");
    d.reject();
    return d.result();
  });
  TypeCell(form.Captypes(), 1, 0, " Industrial ");
  EXPECT_EQ(form.Captypes()->Text(1, 0), "");
  m_prompt.dialogs.push_back(ChangeAndOk([](QDialog&) {}));
  TypeCell(form.Captypes(), 1, 0, " Industrial ");
  EXPECT_EQ(form.Captypes()->Text(1, 0), "Industrial");
  EXPECT_NE(TKelvo::FindRecordByName(k.CaptypeTable(), "Industrial"), nullptr);
  TypeCell(form.Captypes(), 2, 0, "Retail");  // exists: no dialog
  EXPECT_EQ(form.Captypes()->Text(2, 0), "Retail");
  EXPECT_EQ(m_prompt.dialogTitles.size(), 2);
  // Without a document window nothing can be created.
  TKelvo loose;
  loose.NewFromTemplate(QString());
  TTenantForm alone(&loose, nullptr);
  TypeCell(alone.Captypes(), 0, 0, "Office");
  EXPECT_EQ(alone.Captypes()->Text(0, 0), "");
}

// A rent step date typed over with text the engine cannot read is refused
// with keys as the user types it, and the valuation keeps its review: by
// hand, 40,000 a year for three years to the review of 01/01/2023, then the
// ERV of 50,000 for ever, at 6% in arrears: 40,000 x (1 - 1.06^-3) / 0.06 +
// 50,000 / 0.06 x 1.06^-3 = 106,920.48 + 699,682.74 = 806,603.22 (taken as
// no date, the review would go and 40,000 / 0.06 = 666,666.67 remain).
TEST_F(TenantEditor, ProfileRefusesTextTheEngineCannotRead) {
  const QString file = m_sandbox.Path("home/review.val");
  {
    TKelvo k;
    MakeShopValuation(k);
    PDataSet* t = k.TenantTable();
    t->First();
    t->Edit();
    SetFieldsText(t, {{"CurrentRent", "40000"}, {"TotERV", "50000"}, {"RentReviewDate", "01/01/2023"},
                      {"Date1", ""}, {"Amount1", "current"}, {"Date2", "rrd"}, {"Amount2", "erv"}});
    t->Post();
    ASSERT_TRUE(k.SaveToFile(file));
  }
  TProjectForm* form = Open(file);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(Node(form, "Tenants", "Shop"));
  QStringList shownAfter;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& tenant = dynamic_cast<TTenantForm&>(d);
    d.show();
    GiveFocus(tenant.ProfileView());
    QCoreApplication::processEvents();
    const std::pair<int, const char*> typed[] = {{0, "abc"}, {1, "abc"}, {0, "31/02/2020"}, {1, "5%"}};
    for (const auto& [col, bad] : typed) {
      tenant.ProfileView()->setCurrentIndex(tenant.Profile()->index(1, col));
      QTest::keyClick(tenant.ProfileView(), Qt::Key_F2);
      QWidget* editor = QApplication::focusWidget();
      if (!editor || editor == tenant.ProfileView()) {
        ADD_FAILURE() << "no cell editor";
        break;
      }
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, bad);
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();  // the cell editor hands its text over after the key
      shownAfter << tenant.Profile()->Text(1, col);
    }
    QTest::mouseClick(Find<QPushButton>(d, "OK"), Qt::LeftButton);
    return d.result();
  });
  form->PopupEditClick();
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"Invalid date.", "'abc' is not a valid amount.", "Invalid date.", "'5%' is not a valid amount."}));
  EXPECT_EQ(shownAfter, QStringList({"rrd", "erv", "rrd", "erv"}));
  PDataSet* t = form->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Shop"), nullptr);
  EXPECT_EQ(fieldio::Text(t, "Date2"), "rrd");
  EXPECT_EQ(fieldio::Text(t, "Amount2"), "erv");
  form->GetKelvo().Calculate();
  EXPECT_NEAR(form->GetKelvo().Gross(), 806603.22, 0.01);
}

// Amounts typed into the rental profile with keys, rent 40,000 and ERV
// 50,000 at 100% gearing: a text the engine reads only in part is refused,
// and so is one whose value is no finite number; erv/0 is 0 by the engine's
// rule and taken. An amount taken when typed whose value the rent typed
// later makes infinite (current^-1 once the rent is 0) is refused at OK.
TEST_F(TenantEditor, ProfileRefusesAmountsThatAreNoFiniteNumber) {
  const QString file = m_sandbox.Path("home/amounts.val");
  {
    TKelvo k;
    MakeShopValuation(k);
    PDataSet* t = k.TenantTable();
    t->First();
    t->Edit();
    SetFieldsText(t, {{"CurrentRent", "40000"}, {"TotERV", "50000"}, {"Gearing", "100"},
                      {"RentReviewDate", "01/01/2023"}, {"Date2", "rrd"}, {"Amount2", "erv"}});
    t->Post();
    ASSERT_TRUE(k.SaveToFile(file));
  }
  TProjectForm* form = Open(file);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(Node(form, "Tenants", "Shop"));
  struct Case {
    const char* typed;
    const char* kept;  // what the cell holds after it
  };
  const Case cases[] = {
      {"ervv*1.1", "erv"},   {"1e+5", "erv"},       {"(2+3", "erv"},      {"2=3", "erv"},
      {"--5", "erv"},        {"10^400", "erv"},     {"erv*10^305", "erv"}, {"erv*1.1", "erv*1.1"},
      {"erv/0", "erv/0"},    {"10^300", "10^300"},  {"current^-1", "current^-1"},
  };
  QStringList shownAfter, expected;
  QStringList messagesAtOK;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& tenant = dynamic_cast<TTenantForm&>(d);
    d.show();
    auto typeAmount = [&](const char* text) {
      GiveFocus(tenant.ProfileView());
      QCoreApplication::processEvents();
      tenant.ProfileView()->setCurrentIndex(tenant.Profile()->index(1, 1));
      QTest::keyClick(tenant.ProfileView(), Qt::Key_F2);
      QWidget* editor = QApplication::focusWidget();
      if (!editor || editor == tenant.ProfileView()) {
        ADD_FAILURE() << "no cell editor";
        return;
      }
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, QString::fromLatin1(text));
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();
    };
    for (const Case& c : cases) {
      typeAmount(c.typed);
      shownAfter << tenant.Profile()->Text(1, 1);
    }
    Type(Find<QLineEdit>(d, "CurrentRent"), "0");
    QTest::mouseClick(Find<QPushButton>(d, "OK"), Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());  // refused: the dialog stays, on the step
    EXPECT_EQ(tenant.ProfileView()->currentIndex(), tenant.Profile()->index(1, 1));
    messagesAtOK = m_prompt.MessageTexts();
    typeAmount("erv");
    QTest::mouseClick(Find<QPushButton>(d, "OK"), Qt::LeftButton);
    return d.result();
  });
  form->PopupEditClick();
  for (const Case& c : cases) expected << QString::fromLatin1(c.kept);
  EXPECT_EQ(shownAfter, expected);
  const QString notFinite = QStringLiteral(" is not a valid amount: its value is not a finite number.");
  EXPECT_EQ(messagesAtOK, QStringList({"'ervv*1.1' is not a valid amount.", "'1e+5' is not a valid amount.",
                                       "'(2+3' is not a valid amount.", "'2=3' is not a valid amount.",
                                       "'--5' is not a valid amount.", "'10^400'" + notFinite,
                                       "'erv*10^305'" + notFinite,
                                       "Rental profile step 2: 'current^-1'" + notFinite}));
  EXPECT_EQ(m_prompt.MessageTexts(), messagesAtOK);  // the second OK is taken
  PDataSet* t = form->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Shop"), nullptr);
  EXPECT_EQ(fieldio::Text(t, "Amount2"), "erv");
  EXPECT_EQ(fieldio::Float(t, "CurrentRent"), 0);
}

// Amounts with commas typed into the rental profile with keys: a comma is
// taken only as a thousands separator, any other refused naming the text
// (the engine would drop it: "1.000,50" would be valued at 1.0005 and
// "current/1,5" at current/15). Valued by hand, 40,000 a year for three
// years to the review of 01/01/2023, then the step typed last, 12,500.50,
// for ever, at 6% in arrears: 40,000 x (1 - 1.06^-3) / 0.06 + 12,500.50 /
// 0.06 x 1.06^-3 = 106,920.48 + 174,927.68 = 281,848.16.
TEST_F(TenantEditor, ProfileTakesACommaOnlyAsAThousandsSeparator) {
  const QString file = m_sandbox.Path("home/commas.val");
  {
    TKelvo k;
    MakeShopValuation(k);
    PDataSet* t = k.TenantTable();
    t->First();
    t->Edit();
    SetFieldsText(t, {{"CurrentRent", "40000"},
                      {"TotERV", "50000"},
                      {"Gearing", "100"},
                      {"RentReviewDate", "01/01/2023"},
                      {"Date1", ""},
                      {"Amount1", "current"},
                      {"Date2", "rrd"},
                      {"Amount2", "erv"}});
    t->Post();
    ASSERT_TRUE(k.SaveToFile(file));
  }
  TProjectForm* form = Open(file);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(Node(form, "Tenants", "Shop"));
  const QString comma = QStringLiteral(
      " is not a valid amount: a comma may only separate thousands, as in 12,500.50.");
  struct Case {
    const char* typed;
    const char* kept;     // what the cell holds after it
    const char* refusal;  // the text named, or none
  };
  const Case cases[] = {
      {"1.000,50", "erv", "'1.000,50'"},
      {"current/1,5", "erv", "'current/1,5'"},
      {"1,5", "erv", "'1,5'"},
      {"1234,567", "erv", "'1234,567'"},
      {"1,000", "1,000", nullptr},
      {"12.500,500", "1,000", "'12.500,500'"},
      {"erv+1,000,000", "erv+1,000,000", nullptr},
      {"12,500.50", "12,500.50", nullptr},
  };
  QStringList shownAfter, expectedShown, expectedMessages;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& tenant = dynamic_cast<TTenantForm&>(d);
    d.show();
    for (const Case& c : cases) {
      GiveFocus(tenant.ProfileView());
      QCoreApplication::processEvents();
      tenant.ProfileView()->setCurrentIndex(tenant.Profile()->index(1, 1));
      QTest::keyClick(tenant.ProfileView(), Qt::Key_F2);
      QWidget* editor = QApplication::focusWidget();
      if (!editor || editor == tenant.ProfileView()) {
        ADD_FAILURE() << "no cell editor";
        break;
      }
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, QString::fromLatin1(c.typed));
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();
      shownAfter << tenant.Profile()->Text(1, 1);
    }
    QTest::mouseClick(Find<QPushButton>(d, "OK"), Qt::LeftButton);
    return d.result();
  });
  form->PopupEditClick();
  for (const Case& c : cases) {
    expectedShown << QString::fromLatin1(c.kept);
    if (c.refusal) expectedMessages << QString::fromLatin1(c.refusal) + comma;
  }
  EXPECT_EQ(shownAfter, expectedShown);
  EXPECT_EQ(m_prompt.MessageTexts(), expectedMessages);
  PDataSet* t = form->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Shop"), nullptr);
  EXPECT_EQ(fieldio::Text(t, "Amount2"), "12,500.50");  // stored as typed
  form->GetKelvo().Calculate();
  EXPECT_NEAR(form->GetKelvo().Gross(), 281848.16, 0.01);
}

TEST_F(TenantEditor, KeywordPopupsWriteIntoTheirColumn) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  form.InitNewRecord();
  auto trigger = [](QMenu* menu, const char* name) {
    QAction* a = menu->findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
  };
  form.ProfileView()->setCurrentIndex(
      form.Profile()->index(2, 1));  // a right click makes the cell current
  trigger(form.DatePopup(), "led1");
  trigger(form.AmountPopup(), "projerv1");
  EXPECT_EQ(form.Profile()->Text(2, 0), "led");
  EXPECT_EQ(form.Profile()->Text(2, 1), "projerv");
  form.ProfileView()->setCurrentIndex(form.Profile()->index(1, 0));
  trigger(form.DatePopup(), "InsertRow");
  EXPECT_EQ(form.Profile()->Text(1, 0), "");
  EXPECT_EQ(form.Profile()->Text(2, 0), "rrd");
  EXPECT_EQ(form.Profile()->Text(3, 0), "led");
  trigger(form.AmountPopup(), "DeleteRow");
  EXPECT_EQ(form.Profile()->Text(1, 0), "rrd");
  EXPECT_EQ(form.Keywords().size(), 9);
}

TEST_F(TenantEditor, OverrentedFollowsRentAgainstGearedERV) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  form.InitNewRecord();
  auto* rent = Find<TNumberEdit>(form, "CurrentRent");
  auto* erv = Find<TNumberEdit>(form, "OMRV");
  auto* box = Find<QCheckBox>(form, "Overrented");
  erv->SetValue(100000);
  rent->SetValue(120000);
  form.UpdateOverrentedState();
  EXPECT_TRUE(box->isEnabled());
  EXPECT_TRUE(box->isChecked());  // the option is on
  box->click();                   // unticked: shown in red
  EXPECT_EQ(box->palette().color(QPalette::WindowText), QColor(Qt::red));
  rent->SetValue(100000);  // 100,000 <= 100 % x 100,000
  form.UpdateOverrentedState();
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
}

// Update ERV raising the ERV above the rent unticks and disables Overrented,
// as typing that ERV does.
TEST_F(TenantEditor, UpdateERVFromTheAreasRechecksOverrented) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  form.InitNewRecord();
  auto* box = Find<QCheckBox>(form, "Overrented");
  Find<TNumberEdit>(form, "OMRV")->SetValue(100000);
  Find<TNumberEdit>(form, "CurrentRent")->SetValue(120000);
  form.UpdateOverrentedState();
  ASSERT_TRUE(box->isChecked());
  TGridModel* g = form.Areas().Grid();
  TypeCell(g, 0, TTenantAreas::Area, "1000");
  TypeCell(g, 0, TTenantAreas::Rate, "150");  // ERV 1,000 x 150 = 150,000 > 120,000
  m_prompt.answers.push_back(Answer::Yes);
  Find<QPushButton>(form, "cmdUpdateOMRV")->click();
  EXPECT_EQ(Find<TNumberEdit>(form, "OMRV")->Value(), 150000);
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(box->isEnabled());
}

// The areas grid shows a whole zone label with its formula.
TEST_F(TenantEditor, AreaDescriptionsShowAWholeZoneLabel) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  form.show();
  auto* view = Find<QTableView>(form, "Areas");
  const int text = view->fontMetrics().horizontalAdvance(QStringLiteral("Remainder{r/8}"));
  EXPECT_GE(view->columnWidth(TTenantAreas::Description), text + 8);  // cell margins
}

TEST_F(TenantEditor, ActivateVoidWritesTheVoidProfile) {
  TKelvo k;
  k.NewFromTemplate(QString());
  struct Case {
    const char* review;
    const char* breakDate;
    const char* expiry;
    QStringList dates, amounts;
    QString relet;
  } cases[] = {
      // Review date, break before expiry: re-let = break + 6 months.
      {"01/01/2026",
       "30/06/2028",
       "01/01/2031",
       {"", "rrd", "breakdate", "relet", "x5"},
       {"current", "erv", "0", "erv", "y5"},
       "30/12/2028"},
      // No review date, break after expiry: counts from the expiry.
      {"",
       "01/01/2032",
       "31/08/2031",
       {"", "led", "relet", "", "x5"},
       {"current", "0", "erv", "", "y5"},
       "29/02/2032"},
  };
  for (const Case& c : cases) {
    TTenantForm form(&k, nullptr);
    for (int r = 0; r < TTenantForm::kProfileRows; ++r) {
      form.Profile()->SetText(r, 0, QStringLiteral("x%1").arg(r + 1));
      form.Profile()->SetText(r, 1, QStringLiteral("y%1").arg(r + 1));
    }
    Type(Find<QLineEdit>(form, "ReviewDate"), c.review);
    Type(Find<QLineEdit>(form, "BreakDate"), c.breakDate);
    Type(Find<QLineEdit>(form, "ExpiryDate"), c.expiry);
    form.ActivateVoid();
    QStringList dates, amounts;
    for (int r = 0; r < 5; ++r)
      dates << form.Profile()->Text(r, 0), amounts << form.Profile()->Text(r, 1);
    EXPECT_EQ(dates, c.dates);
    EXPECT_EQ(amounts, c.amounts);
    EXPECT_EQ(Find<QLineEdit>(form, "ReletDate")->text(), c.relet);
  }
  TTenantForm none(&k, nullptr);
  none.ActivateVoid();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"No lease expiry date."}));
}

// Retail zoning, worked by hand: zone A rate 50; "Zone B{r/2}" gives 25.
TEST_F(TenantEditor, ZoningRatesERVsAndTotals) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  TGridModel* g = form.Areas().Grid();
  const int A = TTenantAreas::Area, R = TTenantAreas::Rate, E = TTenantAreas::ERV,
            D = TTenantAreas::Description;
  TypeCell(g, 0, D, "Zone A");
  TypeCell(g, 0, A, "120");
  TypeCell(g, 0, R, "50");  // ERV 120 x 50 = 6,000
  TypeCell(g, 1, D, "Zone B{r/2}");
  TypeCell(g, 1, A, "240");  // rate 50 / 2 = 25, ERV 240 x 25 = 6,000
  EXPECT_EQ(g->Number(0, E), 6000);
  EXPECT_EQ(g->Number(1, R), 25);
  EXPECT_EQ(g->Number(1, E), 6000);
  // The footer, also after an edit elsewhere: area 120 + 240 = 360, ERV
  // 12,000, rate 12,000 / 360 = 33.33.
  const int footer = TTenantAreas::kRows;
  TypeCell(g, 5, TTenantAreas::Floor, "Ground");
  EXPECT_EQ(g->Number(footer, A), 360);
  EXPECT_EQ(g->Number(footer, E), 12000);
  EXPECT_EQ(g->data(g->index(footer, R), Qt::DisplayRole).toString(), "33.33");

  // A new zone-A rate re-rates the zoned rows at the next finished edit:
  // 60 / 2 = 30, 240 x 30 = 7,200.
  TypeCell(g, 0, R, "60");
  EXPECT_EQ(g->Number(1, R), 30);
  EXPECT_EQ(g->Number(1, E), 7200);

  // The last area row is zoned too: 100 x 60 / 4 = 1,500.
  TypeCell(g, footer - 1, D, "Zone C{r/4}");
  TypeCell(g, footer - 1, A, "100");
  EXPECT_EQ(g->Number(footer - 1, R), 15);
  EXPECT_EQ(g->Number(footer - 1, E), 1500);

  // A zoned row without an area keeps its rate and ERV.
  TypeCell(g, 2, D, "Remainder{r/8}");
  EXPECT_TRUE(g->IsEmpty(2, R));
  EXPECT_TRUE(g->IsEmpty(2, E));
}

TEST_F(TenantEditor, AreaRowRulesTotalsAndZoneLabels) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  TTenantAreas& areas = form.Areas();
  TGridModel* g = areas.Grid();
  const int A = TTenantAreas::Area, R = TTenantAreas::Rate, E = TTenantAreas::ERV,
            D = TTenantAreas::Description;
  TypeCell(g, 0, A, "500");
  TypeCell(g, 0, E, "10000");  // rate 10,000 / 500 = 20
  EXPECT_EQ(g->Number(0, R), 20);
  TypeCell(g, 1, R, "20");
  TypeCell(g, 1, E, "10000");  // area 10,000 / 20 = 500
  EXPECT_EQ(g->Number(1, A), 500);
  // "#" leaves out area and ERV, "*" only the area.
  TypeCell(g, 2, A, "100");
  TypeCell(g, 2, R, "10");
  TypeCell(g, 2, D, "#Service charge");
  TypeCell(g, 3, A, "50");
  TypeCell(g, 3, R, "10");
  TypeCell(g, 3, D, "Store*");
  EXPECT_EQ(areas.TotalArea(), 1000);  // 500 + 500
  EXPECT_EQ(areas.TotalERV(), 20500);  // 10,000 + 10,000 + 500
  // Zone labels.
  g->SetText(4, D, "Zone B{r/2}");
  areas.SetZoneLabel(4, TTenantAreas::Zone::A);
  EXPECT_EQ(g->Text(4, D), "Zone B");
  areas.SetZoneLabel(5, TTenantAreas::Zone::C);
  EXPECT_EQ(g->Text(5, D), "Zone C{r/4}");
  areas.SetZoneLabel(5, TTenantAreas::Zone::Remainder);
  EXPECT_EQ(g->Text(5, D), "Zone C{r/8}");
  // Update ERV: No keeps the ERV, Yes takes the areas' total.
  m_prompt.answers = {Answer::No, Answer::Yes};
  form.UpdateERVFromAreas();
  EXPECT_EQ(Find<TNumberEdit>(form, "OMRV")->Value(), 0);
  form.UpdateERVFromAreas();
  EXPECT_EQ(Find<TNumberEdit>(form, "OMRV")->Value(), 20500);
}

// A tenant being added (no record yet): rent 50,000 until the review on
// 01/01/2025, then the ERV 60,000; no growth.
TEST_F(TenantEditor, PreviewsShowTheScheduleOfTheTenantAsEdited) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  TKelvo& k = window->GetKelvo();
  PDataSet* tenants = k.TenantTable();
  TKelvo::FindRecordByName(tenants, "Smith");
  void* current = tenants->GetRecord();
  TTenantForm form(&k, nullptr);
  form.InitNewRecord();
  Find<TNumberEdit>(form, "CurrentRent")->SetValue(50000);
  Find<TNumberEdit>(form, "OMRV")->SetValue(60000);
  Find<TDateEdit>(form, "ReviewDate")->SetDate(QDate(2025, 1, 1));
  Find<QSpinBox>(form, "Term")->setValue(3);

  // Hints of the profile grid: the engine's reading of each step.
  TGridModel* profile = form.Profile();
  EXPECT_EQ(profile->data(profile->index(0, 1), Qt::ToolTipRole).toString(), "50,000");
  EXPECT_EQ(profile->data(profile->index(1, 0), Qt::ToolTipRole).toString(), "01/2025");

  form.Pages()->setCurrentIndex(TTenantForm::AdvancedPage);
  EXPECT_EQ(form.RentalProfile()->Text(0, 1), "50,000");
  EXPECT_EQ(form.RentalProfile()->Text(1, 0), "01/2025");
  EXPECT_EQ(form.RentalProfile()->Text(1, 1), "60,000");
  // Summary: only the change of rent is listed, annual amounts.
  EXPECT_EQ(form.RentalGrowth()->Text(0, 0), "01/2025");
  EXPECT_EQ(form.RentalGrowth()->Text(0, 1), "60,000");
  EXPECT_EQ(form.RentalGrowth()->Text(1, 0), "");
  // Monthly, every month: 50,000 / 12 = 4,167; ERV 60,000 / 12 = 5,000.
  Find<QCheckBox>(form, "btnSummary")->click();
  Find<QAbstractButton>(form, "btnMonthly")->click();
  EXPECT_EQ(form.RentalGrowth()->rowCount(), 36);  // 3 years of months
  EXPECT_EQ(form.RentalGrowth()->Text(0, 0), "01/2024");
  EXPECT_EQ(form.RentalGrowth()->Text(0, 1), "4,167");
  EXPECT_EQ(form.RentalGrowth()->Text(0, 2), "5,000");

  form.Pages()->setCurrentIndex(TTenantForm::ChartPage);
  const kchart::TChart& chart = form.Chart()->Chart();
  ASSERT_EQ(chart.series[0].points.size(), 2u);              // month 0 and the review
  EXPECT_DOUBLE_EQ(chart.series[0].points[0].value, 50000);  // month rent x 12
  EXPECT_DOUBLE_EQ(chart.series[0].points[1].value, 60000);
  EXPECT_EQ(chart.series[0].points[1].label, "01/2025");
  EXPECT_DOUBLE_EQ(chart.series[1].points[1].value, 60000);

  // No record was added and the table is back in browse state on the
  // record it was on.
  EXPECT_EQ(tenants->RecordCount(), 1);
  EXPECT_EQ(tenants->GetState(), 0);
  EXPECT_EQ(tenants->GetRecord(), current);
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty())
      << m_prompt.MessageTexts().join('\n').toStdString();
}

TEST_F(TenantEditor, APreviewThatFailsLeavesTheTableInBrowseState) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* t = k.TenantTable();
  EXPECT_THROW(TRentPreview::Build(
                   k, [](PDataSet*) { throw std::runtime_error("boom"); }, 5, false),
               std::runtime_error);
  EXPECT_EQ(t->GetState(), 0);
  EXPECT_EQ(t->RecordCount(), 0);
  t->Insert();  // would throw "Recordset already in Edit/Insert mode!"
  t->Post();
  EXPECT_EQ(t->RecordCount(), 1);
}

// Escape asks "Lose any changes to tenant?" only once the tenant differs
// from what the editor showed: never for an untouched tenant of the example
// (whose previews and options may be looked at), always after a change typed
// by keys, also one still in its box. No keeps the editor open; Yes closes
// it and nothing is written.
TEST_F(TenantEditor, EscapeAsksOnlyWhenTheTenantChanged) {
  const QString example = m_sandbox.Path("home/example.val");
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val", example));
  TProjectForm* window = Open(example);
  ASSERT_NE(window, nullptr);
  PDataSet* t = window->GetKelvo().TenantTable();
  auto escape = [](QDialog& d) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Escape); };
  auto showActive = [](QDialog& d) {
    d.show();
    d.activateWindow();
    QCoreApplication::processEvents();
  };
  // Opens the tenant `name` from the tree (Enter), runs `touch` on the
  // editor and presses Escape; with `answers`, Escape is pressed again after
  // each answer that kept the editor open. The questions asked.
  auto escapeFrom = [&](const QString& name, const std::function<void(TTenantForm&)>& touch,
                        std::vector<Answer> answers) {
    m_prompt.questions.clear();
    m_prompt.answers.clear();
    for (Answer a : answers) m_prompt.answers.push_back(a);
    bool open = false;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      showActive(d);
      touch(dynamic_cast<TTenantForm&>(d));
      do escape(d);
      while (d.isVisible() && !m_prompt.answers.empty());
      open = d.isVisible();
      d.hide();
      return d.result();
    });
    window->Tree()->setCurrentItem(Node(window, "Tenants", name));
    QTest::keyClick(window->Tree(), Qt::Key_Return);
    EXPECT_FALSE(open) << name.toStdString();
    EXPECT_TRUE(m_prompt.answers.empty()) << name.toStdString();
    return m_prompt.questions;
  };

  QStringList tenants;
  for (int i = 0; i < window->Tree()->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* top = window->Tree()->topLevelItem(i); top->text(0) == "Tenants")
      for (int c = 0; c < top->childCount(); ++c) tenants << top->child(c)->text(0);
  ASSERT_GE(tenants.size(), 3);
  for (const QString& name : tenants)
    EXPECT_TRUE(escapeFrom(name, [](TTenantForm&) {}, {}).isEmpty()) << name.toStdString();

  const QString tenant = tenants.front();
  const struct {
    const char* touch;
    std::function<void(TTenantForm&)> keys;
    bool changed;
  } cases[] = {
      {"a letter added to the name",
       [](TTenantForm& f) {
         auto* box = Find<QLineEdit>(f, "Name");
         QTest::keyClick(box, Qt::Key_End);
         QTest::keyClicks(box, "s");
       },
       true},
      {"the name typed again as it was",
       [](TTenantForm& f) {
         auto* box = Find<QLineEdit>(f, "Name");
         Type(box, QString(box->text()));
       },
       false},
      {"a rent typed, its box not left", [](TTenantForm& f) { Type(Find<QLineEdit>(f, "CurrentRent"), "1"); },
       true},
      {"the gearing typed again as it was and left",
       [](TTenantForm& f) {
         auto* box = Find<QLineEdit>(f, "Gearing");
         Enter(box);
         Type(box, QString(box->text()));
         Leave(box);
       },
       false},
      {"Upwards Only turned by Space",
       [](TTenantForm& f) {
         auto* box = Find<QCheckBox>(f, "UpwardsOnly");
         box->setFocus();
         QTest::keyClick(box, Qt::Key_Space);
       },
       true},
      {"a note typed", [](TTenantForm& f) { QTest::keyClicks(Find<QPlainTextEdit>(f, "Notes"), "Dilapidations"); },
       true},
      {"the rent previews looked at, annually",
       [](TTenantForm& f) {
         QTabBar* tabs = f.Pages()->tabBar();
         QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TTenantForm::AdvancedPage).center());
         ASSERT_EQ(f.Pages()->currentIndex(), TTenantForm::AdvancedPage);
         QTest::mouseClick(Find<QRadioButton>(f, "btnAnnually"), Qt::LeftButton);
         f.Pages()->setCurrentWidget(f.Pages()->widget(TTenantForm::TenantPage));
       },
       false},
  };
  TRecordValues before;
  ASSERT_NE(TKelvo::FindRecordByName(t, tenant), nullptr);
  before.Read(t, "Tenant");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.touch);
    const QStringList asked =
        escapeFrom(tenant, c.keys, c.changed ? std::vector{Answer::No, Answer::Yes} : std::vector<Answer>{});
    EXPECT_EQ(asked, c.changed ? QStringList(2, "Lose any changes to tenant?") : QStringList());
    TRecordValues after;
    ASSERT_NE(TKelvo::FindRecordByName(t, tenant), nullptr);
    after.Read(t, "Tenant");
    EXPECT_TRUE(TRecordValues::Differences(before, after).isEmpty())
        << TRecordValues::Differences(before, after).join('\n').toStdString();
    EXPECT_FALSE(window->IsModified());
  }
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

TEST_F(TenantEditor, Screenshots) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  TKelvo& k = window->GetKelvo();
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("ProjectValuationFlags")->SetAsInteger(1);
  p->FieldByName("ProjectedDate")->SetAsDate(20290101);
  p->Post();
  PDataSet* t = k.TenantTable();
  TTenantForm form(&k, nullptr);
  form.LoadRecord(t, TKelvo::FindRecordByName(t, "Smith"));
  form.show();
  for (int i = 0; i < form.Pages()->count(); ++i) {
    form.Pages()->setCurrentIndex(i);
    Screenshot(&form, QStringLiteral("tenant_%1").arg(i));
  }
  EXPECT_FALSE(Find<QLineEdit>(form, "ProjDate")->text().isEmpty());
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty())
      << m_prompt.MessageTexts().join('\n').toStdString();
}

}  // namespace
