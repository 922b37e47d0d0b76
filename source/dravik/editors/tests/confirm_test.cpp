// Refused entries confirmed four ways (Enter, Tab, a click elsewhere,
// Escape) in every number and date box and every grid cell that refuses
// text: the record editors, the options, the tenant schedule, the goal seeks
// and the sensitivity window. Bad text, a date that does not exist, a box
// emptied where the figure is needed, a figure outside the range a box or
// cell takes. Messages show as real modal boxes, which take the focus from
// the window behind and run their own event loop, as the user sees them.
// Each time: no crash, one warning (none for Escape, which abandons the
// entry), the former value, and the window open at the box or cell (Escape
// in a box closes its dialog, as Cancel does). Enter presses the default
// button (OK, Report): a refused entry keeps the window open with the focus
// in its box, and nothing else typed is stored.

#include <QAbstractItemView>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <memory>
#include <optional>

#include "../../analysis/tests/AnalysisFixture.h"
#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "FieldIO.h"
#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"
#include "LeaseFrm.h"
#include "NumberFormat.h"
#include "OptFrm.h"
#include "PropFrm.h"
#include "SensFrm.h"
#include "TenFrm.h"
#include "TenantAreas.h"
#include "TenantScheduleFrm.h"
#include "TenantScheduleModel.h"

namespace {

enum class Way { Enter, Tab, Click, Escape };
constexpr Way kWays[] = {Way::Enter, Way::Tab, Way::Click, Way::Escape};

const char* WayName(Way way) {
  switch (way) {
    case Way::Enter:
      return "Enter";
    case Way::Tab:
      return "Tab";
    case Way::Click:
      return "a click elsewhere";
    default:
      return "Escape";
  }
}

// A dialog is closed before it is destroyed, as the program closes its
// dialogs: a cell editor still open commits and closes first.
struct TCloseFirst {
  void operator()(QDialog* d) const {
    d->hide();
    SettleEvents();
    delete d;
  }
};
using DialogPtr = std::unique_ptr<QDialog, TCloseFirst>;
using MakeDialog = std::function<DialogPtr()>;

void ShowWithFocus(QDialog& dialog) {
  dialog.show();
  GiveFocus(&dialog);
  SettleEvents();
}

// Opens `box` for typing: its page shown and, when a switch of the dialog
// keeps it closed, the first switch that opens it turned.
bool ReachBox(QDialog& dialog, QWidget* box) {
  RevealPage(box);
  if (box->isEnabled()) return true;
  for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
    if (!b->isCheckable() || b->isChecked() || !b->isEnabled()) continue;
    RevealPage(b);
    b->click();
    RevealPage(box);
    if (box->isEnabled()) return true;
  }
  return false;
}

QStringList BoxNames(QDialog& dialog) {
  QStringList names;
  for (QLineEdit* box : dialog.findChildren<QLineEdit*>())
    if (qobject_cast<TNumberEdit*>(box) || qobject_cast<TDateEdit*>(box))
      names << box->objectName();
  return names;
}

// Another widget of the dialog to click, one a click gives the focus and
// changes nothing else: a text box beside `box`, else a radio button that is
// on already.
QWidget* ClickTarget(QDialog& dialog, QWidget* box) {
  auto open = [](QWidget* w) { return w->isVisible() && w->isEnabled(); };
  for (QLineEdit* other : dialog.findChildren<QLineEdit*>())
    if (other != box && open(other) && !other->isReadOnly() &&
        !qobject_cast<QAbstractItemView*>(
            other->parentWidget() ? other->parentWidget()->parentWidget() : nullptr))
      return other;
  for (QRadioButton* on : dialog.findChildren<QRadioButton*>())
    if (open(on) && on->isChecked()) return on;
  return nullptr;
}

// Types `text` over what `editor` shows (an empty text deletes it) and
// confirms it `way`.
void TypeAndConfirm(QWidget* editor, const QString& text, Way way,
                    const std::function<void()>& clickElsewhere) {
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty())
    QTest::keyClick(editor, Qt::Key_Delete);
  else
    QTest::keyClicks(editor, text);
  switch (way) {
    case Way::Enter:
      QTest::keyClick(editor, Qt::Key_Return);
      break;
    case Way::Tab:
      QTest::keyClick(editor, Qt::Key_Tab);
      break;
    case Way::Click:
      clickElsewhere();
      break;
    case Way::Escape:
      QTest::keyClick(editor, Qt::Key_Escape);
      break;
  }
  SettleEvents();
}

class BadTextConfirmed : public AnalysisTest {
 protected:
  void SetUp() override {
    AnalysisTest::SetUp();
    m_prompt.modalMessages = true;
    ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
    ASSERT_TRUE(m_shopKelvo.LoadFromFile(m_shop));
  }

  // The warning count and the answer the user gives to a question on the way.
  void ExpectWarnings(Way way, const QString& warning) {
    if (way == Way::Escape) {
      EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
    } else {
      ASSERT_EQ(m_prompt.messages.size(), 1u) << m_prompt.MessageTexts().join(" / ").toStdString();
      EXPECT_TRUE(m_prompt.messages[0].text.endsWith(warning))
          << m_prompt.messages[0].text.toStdString();
      EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Warning);
    }
    m_prompt.messages.clear();
    m_prompt.answers.clear();
  }

  // Types bad text into `box` (by default text that is not a number, or a
  // date that does not exist) and confirms it; `warning` ends the message.
  void BadTextInBox(QDialog& dialog, QLineEdit* box, Way way, std::optional<QString> typed = {},
                    QString warning = {}) {
    auto* number = qobject_cast<TNumberEdit*>(box);
    auto* date = qobject_cast<TDateEdit*>(box);
    const double value = number ? number->Value() : 0;
    const QDate day = date ? date->Date() : QDate();
    // A refused entry is no change: the figures that follow from the box
    // are not worked out again.
    std::optional<QSignalSpy> edited;
    if (number) edited.emplace(number, &TNumberEdit::Edited);
    const QString bad =
        typed ? *typed : number ? QStringLiteral("abc") : QStringLiteral("31/02/2031");
    if (warning.isEmpty())
      warning = number ? QStringLiteral("'abc' is not a valid number.") : QStringLiteral("Invalid date.");
    GiveFocus(box);
    SettleEvents();
    ASSERT_EQ(QApplication::focusWidget(), box);
    m_prompt.answers = {Answer::Yes};  // "Lose any changes to tenant?" on Escape
    TypeAndConfirm(box, bad, way, [&dialog, box] {
      QWidget* other = ClickTarget(dialog, box);
      if (!other) return ADD_FAILURE() << "nothing to click beside the box";
      QTest::mouseClick(other, Qt::LeftButton);
    });
    ExpectWarnings(way, warning);
    if (way != Way::Escape && !bad.isEmpty())
      EXPECT_FALSE(box->text().contains(bad)) << box->text().toStdString();
    if (way != Way::Escape && bad.isEmpty() && number) EXPECT_FALSE(box->text().isEmpty());
    if (number) EXPECT_EQ(number->Value(), value);
    if (date) EXPECT_EQ(date->Date(), day);
    if (edited) EXPECT_EQ(edited->count(), 0);
    if (way == Way::Escape) {
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    } else {
      // Enter pressed the default button (OK): refused, it closes nothing.
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      if (way == Way::Enter || way == Way::Tab) EXPECT_EQ(QApplication::focusWidget(), box);
    }
  }

  // `typed` in the box `name` of the dialogs `make` gives, each way: refused
  // with the warning `warning`.
  void RefusedInBox(const MakeDialog& make, const char* name, const QString& typed,
                    const QString& warning) {
    for (Way way : kWays) {
      SCOPED_TRACE(WayName(way));
      DialogPtr dialog = make();
      ShowWithFocus(*dialog);
      auto* box = dialog->findChild<QLineEdit*>(QLatin1String(name));
      ASSERT_NE(box, nullptr) << name;
      ASSERT_TRUE(ReachBox(*dialog, box)) << "no switch opens " << name;
      BadTextInBox(*dialog, box, way, typed, warning);
      if (HasFatalFailure()) return;
    }
  }

  // Every number and date box of the dialogs `make` gives, each way.
  void EveryBox(const MakeDialog& make, int atLeast) {
    for (Way way : kWays) {
      SCOPED_TRACE(WayName(way));
      DialogPtr dialog = make();
      const QStringList names = BoxNames(*dialog);
      EXPECT_GE(names.size(), atLeast);
      for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        if (!dialog->isVisible()) dialog = make();
        ShowWithFocus(*dialog);
        auto* box = dialog->findChild<QLineEdit*>(name);
        if (!ReachBox(*dialog, box)) {
          ADD_FAILURE() << "no switch opens the box";
          continue;
        }
        BadTextInBox(*dialog, box, way);
        if (HasFatalFailure()) return;
      }
    }
  }

  // Types bad text into `cell` of `view` and confirms it.
  void BadTextInCell(QDialog& dialog, QAbstractItemView* view, const QModelIndex& cell, Way way,
                     const QString& bad, const QString& warning) {
    const QString before = cell.data(Qt::DisplayRole).toString();
    RevealPage(view);
    GiveFocus(view);
    view->setCurrentIndex(cell);
    SettleEvents();
    if (QApplication::focusWidget() == view) QTest::keyClick(view, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor && view->viewport()->isAncestorOf(editor)) << "no cell editor";
    // A click elsewhere: on the cell above, or below from the first row.
    const QPoint other =
        view->visualRect(cell.siblingAtRow(cell.row() > 0 ? cell.row() - 1 : cell.row() + 1))
            .center();
    TypeAndConfirm(editor, bad, way, [view, other] {
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, other);
    });
    ExpectWarnings(way, warning);
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), before);
    EXPECT_TRUE(dialog.isVisible());
    if (way != Way::Escape) EXPECT_EQ(view->currentIndex(), cell);
  }

  struct Column {
    int column;
    const char* bad;
    const char* warning;
  };

  // Every listed column of the grid `gridName` in the dialogs `make` gives,
  // in row `row`, each way.
  void EveryCell(const MakeDialog& make, const char* gridName, int row,
                 const std::vector<Column>& columns) {
    for (Way way : kWays) {
      SCOPED_TRACE(WayName(way));
      DialogPtr dialog = make();
      ShowWithFocus(*dialog);
      auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(gridName));
      ASSERT_NE(view, nullptr) << gridName;
      for (const Column& c : columns) {
        SCOPED_TRACE(c.column);
        BadTextInCell(*dialog, view, view->model()->index(row, c.column), way, QLatin1String(c.bad),
                      QLatin1String(c.warning));
        if (HasFatalFailure()) return;
      }
    }
  }

  template <typename Form>
  MakeDialog Editor(PDataSet* table) {
    return [this, table] {
      auto form = std::make_unique<Form>(&m_kelvo, nullptr);
      table->First();
      form->LoadRecord(table, table->GetRecord());
      return DialogPtr(form.release());
    };
  }

  MakeDialog Sensitivity() {
    return [this] { return DialogPtr(new TSensForm(&m_shopKelvo, nullptr)); };
  }

  // A goal seek of the analysis fixture, its figures worked out.
  template <typename Form>
  MakeDialog GoalSeek() {
    return [this] {
      auto form = std::make_unique<Form>(&m_shopKelvo, nullptr);
      EXPECT_TRUE(form->Start());
      return DialogPtr(form.release());
    };
  }

  TKelvo m_kelvo;      // the editors' fixture
  TKelvo m_shopKelvo;  // the analysis fixture, for the goal seeks and the sensitivity
};

TEST_F(BadTextConfirmed, RecordEditorsAndOptions) {
  EveryBox(Editor<TPropertyForm>(m_kelvo.PropertyTable()), 1);
  EveryBox(Editor<TCaptypeForm>(m_kelvo.CaptypeTable()), 3);
  EveryBox(Editor<TCostForm>(m_kelvo.CostTable()), 4);
  EveryBox(Editor<TLeaseForm>(m_kelvo.LeaseTable()), 1);
  EveryBox(Editor<TTenantForm>(m_kelvo.TenantTable()), 9);
  EveryBox(Editor<TOptionsForm>(m_kelvo.PropertyTable()), 30);
}

TEST_F(BadTextConfirmed, TenantEditorGrids) {
  const char* notNumber = "'abc' is not a valid number.";
  EveryCell(Editor<TTenantForm>(m_kelvo.TenantTable()), "Profile", 1,
            {{0, "abc", "Invalid date."},
             {0, "31/02/2020", "Invalid date."},
             {1, "abc", "'abc' is not a valid amount."}});
  EveryCell(Editor<TTenantForm>(m_kelvo.TenantTable()), "Captypes", 0, {{1, "abc", notNumber}});
  EveryCell(Editor<TTenantForm>(m_kelvo.TenantTable()), "Areas", 0,
            {{TTenantAreas::Area, "abc", notNumber},
             {TTenantAreas::Rate, "abc", notNumber},
             {TTenantAreas::ERV, "abc", notNumber}});
}

TEST_F(BadTextConfirmed, TenantSchedule) {
  using Col = TTenantScheduleModel::Column;
  const char* notNumber = "'abc' is not a valid number.";
  std::vector<Column> columns;
  for (int c : {Col::Area, Col::CurrentRent, Col::ERV, Col::GrowthRate, Col::Frequency})
    columns.push_back({c, "abc", notNumber});
  for (int c : {Col::StartDate, Col::ReviewDate, Col::ExpiryDate, Col::ReletDate, Col::BreakDate})
    columns.push_back({c, "31/02/2020", "Invalid date."});
  const MakeDialog schedule = [this] {
    return DialogPtr(new TTenantScheduleForm(&m_kelvo, nullptr));
  };
  EveryCell(schedule, "Grid", 0, columns);
  EveryCell(schedule, "Grid", 1,
            {{Col::Area, "abc", notNumber}});  // the new-tenant row: no tenant is added
  TTenantScheduleForm form(&m_kelvo, nullptr);
  EXPECT_EQ(form.Model()->rowCount(), 2);
}

TEST_F(BadTextConfirmed, GoalSeeksAndSensitivity) {
  EveryBox(GoalSeek<TGSTradForm>(), 4);
  EveryBox(GoalSeek<TGSDCFForm>(), 9);
  EveryBox(Sensitivity(), 2);
}

// Enter on a refused date presses OK and is refused with it: the editor stays
// open at the date, and the other box typed into before is not stored. A
// good date then and Enter store both.
TEST_F(BadTextConfirmed, ARefusedDateKeepsItsEditorOpenAndStoresNothing) {
  const struct {
    const char* editor;
    MakeDialog make;
    PDataSet* table;
    const char* other;  // a box typed into first, and its field
    const char* otherText;
    const char* otherField;
    const char* date;  // the date box and its field
    const char* dateField;
  } cases[] = {
      {"tenant", Editor<TTenantForm>(m_kelvo.TenantTable()), m_kelvo.TenantTable(), "CurrentRent",
       "12345", "CurrentRent", "StartDate", "LeaseStartDate"},
      {"property", Editor<TPropertyForm>(m_kelvo.PropertyTable()), m_kelvo.PropertyTable(), "Number",
       "P-7", "Number", "ValuationDate", "ValuationDate"},
      {"cost", Editor<TCostForm>(m_kelvo.CostTable()), m_kelvo.CostTable(), "Amount", "2000",
       "Amount", "StartDate", "StartDate"},
      {"lease", Editor<TLeaseForm>(m_kelvo.LeaseTable()), m_kelvo.LeaseTable(), "Freeholder",
       "Crown Estate", "Freeholder", "ExpiryDate", "ExpiryDate"},
      {"options", Editor<TOptionsForm>(m_kelvo.PropertyTable()), m_kelvo.PropertyTable(),
       "DiscountRate", "9", "DiscountRate", "ValuationDate", "ValuationDate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor);
    c.table->First();
    const QString otherBefore = fieldio::Text(c.table, QLatin1String(c.otherField));
    const QDate dateBefore = fieldio::Date(c.table, QLatin1String(c.dateField));
    DialogPtr dialog = c.make();
    ShowWithFocus(*dialog);
    auto* other = dialog->findChild<QLineEdit*>(QLatin1String(c.other));
    auto* date = dialog->findChild<TDateEdit*>(QLatin1String(c.date));
    ASSERT_TRUE(other && date);
    RevealPage(other);
    GiveFocus(other);
    QTest::keyClick(other, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(other, QLatin1String(c.otherText));
    QTest::keyClick(other, Qt::Key_Tab);
    RevealPage(date);
    GiveFocus(date);
    SettleEvents();
    TypeAndConfirm(date, QStringLiteral("31/02/2020"), Way::Enter, {});
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Invalid date."});
    m_prompt.messages.clear();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::focusWidget(), date);
    EXPECT_EQ(date->Date(), dateBefore);
    c.table->First();
    EXPECT_EQ(fieldio::Text(c.table, QLatin1String(c.otherField)), otherBefore);

    TypeAndConfirm(date, QStringLiteral("15/03/2021"), Way::Enter, {});
    EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    c.table->First();
    static_cast<TTreeForm*>(dialog.get())->SaveRecord(c.table, c.table->GetRecord());
    EXPECT_EQ(fieldio::Date(c.table, QLatin1String(c.dateField)), QDate(2021, 3, 15));
    if (qobject_cast<TNumberEdit*>(other))
      EXPECT_EQ(fieldio::Float(c.table, QLatin1String(c.otherField)),
                kelvo::ParseNumber(QLatin1String(c.otherText)).value_or(-1));
    else
      EXPECT_EQ(fieldio::Text(c.table, QLatin1String(c.otherField)), QLatin1String(c.otherText));
  }
}

// A box whose figure a goal seek, the sensitivity table or the DCF cannot do
// without refuses being emptied as it refuses bad text; elsewhere an emptied
// box still reads 0.
TEST_F(BadTextConfirmed, AnEmptiedBoxIsRefusedWhereItsFigureIsNeeded) {
  const char* empty = "an empty box is not a valid number.";
  const struct {
    const char* dialog;
    MakeDialog make;
    const char* box;
    const char* label;
  } needed[] = {
      {"traditional goal seek", GoalSeek<TGSTradForm>(), "Gross", "Gross"},
      {"traditional goal seek", GoalSeek<TGSTradForm>(), "Net", "Net"},
      {"traditional goal seek", GoalSeek<TGSTradForm>(), "InitialYield", "Initial Yield"},
      {"traditional goal seek", GoalSeek<TGSTradForm>(), "RevYield", "Reversionary Yield"},
      {"DCF goal seek", GoalSeek<TGSDCFForm>(), "IRR1", "IRR required"},
      {"DCF goal seek", GoalSeek<TGSDCFForm>(), "NetPurchasePrice", "Net Purchase Price"},
      {"DCF goal seek", GoalSeek<TGSDCFForm>(), "SalePrice", "Sale Price"},
      {"DCF goal seek", GoalSeek<TGSDCFForm>(), "DiscountRate", "Discount Rate"},
      {"sensitivity", Sensitivity(), "OMRV", "ERV"},
      {"sensitivity", Sensitivity(), "Yield", "Yield"},
      {"options", Editor<TOptionsForm>(m_kelvo.PropertyTable()), "GrossPurchasePrice", "Gross"},
      {"options", Editor<TOptionsForm>(m_kelvo.PropertyTable()), "NetPurchasePrice", "Net"},
  };
  for (const auto& c : needed) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.box);
    RefusedInBox(c.make, c.box, QString(), QLatin1String(c.label) + ": " + empty);
    if (HasFatalFailure()) return;
  }

  // Elsewhere: emptied and left, the box reads 0 without a word.
  DialogPtr tenant = Editor<TTenantForm>(m_kelvo.TenantTable())();
  ShowWithFocus(*tenant);
  auto* rent = tenant->findChild<TNumberEdit*>(QStringLiteral("CurrentRent"));
  GiveFocus(rent);
  TypeAndConfirm(rent, QString(), Way::Tab, {});
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
  EXPECT_EQ(rent->Value(), 0.0);
}

// A figure no box can carry is refused, naming the range; the bounds
// themselves are taken.
TEST_F(BadTextConfirmed, AFigureOutsideItsBoxsRangeIsRefused) {
  const QString nines(300, QLatin1Char('9'));
  const QString percent = QStringLiteral("is outside the range -1,000% to 1,000%.");
  const QString amount =
      QStringLiteral("is outside the range -999,999,999,999 to 999,999,999,999.");
  const struct {
    const char* dialog;
    MakeDialog make;
    const char* box;
    QString typed;
    QString warning;
  } refused[] = {
      {"capitalisation type", Editor<TCaptypeForm>(m_kelvo.CaptypeTable()), "Current", nines,
       "Current: '999999999999999999999...' " + percent},
      {"capitalisation type", Editor<TCaptypeForm>(m_kelvo.CaptypeTable()), "ProjExcess",
       "-1000.5", "Excess: '-1000.5' " + percent},
      {"tenant", Editor<TTenantForm>(m_kelvo.TenantTable()), "CurrentRent", "1e300",
       "Current Rent: '1e300' " + amount},
      {"tenant", Editor<TTenantForm>(m_kelvo.TenantTable()), "OMRV", "1,000,000,000,000",
       "ERV: '1,000,000,000,000' " + amount},
      {"tenant", Editor<TTenantForm>(m_kelvo.TenantTable()), "Gearing", "1000.001",
       "Gearing: '1000.001' " + percent},
      {"cost", Editor<TCostForm>(m_kelvo.CostTable()), "Amount", "-1e12",
       "Amount: '-1e12' " + amount},
      {"options", Editor<TOptionsForm>(m_kelvo.PropertyTable()), "DiscountRate", "2000",
       "Discount Rate: '2000' " + percent},
      {"traditional goal seek", GoalSeek<TGSTradForm>(), "Gross", "1e13", "Gross: '1e13' " + amount},
      {"sensitivity", Sensitivity(), "Yield", "1001", "Yield: '1001' " + percent},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.box);
    RefusedInBox(c.make, c.box, c.typed, c.warning);
    if (HasFatalFailure()) return;
  }

  const struct {
    const char* box;
    const char* typed;
    double value;
  } taken[] = {{"Current", "1000", 1000}, {"Reversionary", "-1000", -1000}, {"Excess", "0", 0}};
  DialogPtr captype = Editor<TCaptypeForm>(m_kelvo.CaptypeTable())();
  ShowWithFocus(*captype);
  for (const auto& c : taken) {
    SCOPED_TRACE(c.box);
    auto* box = captype->findChild<TNumberEdit*>(QLatin1String(c.box));
    GiveFocus(box);
    TypeAndConfirm(box, QLatin1String(c.typed), Way::Tab, {});
    EXPECT_EQ(box->Value(), c.value);
  }
  DialogPtr tenant = Editor<TTenantForm>(m_kelvo.TenantTable())();
  ShowWithFocus(*tenant);
  auto* rent = tenant->findChild<TNumberEdit*>(QStringLiteral("CurrentRent"));
  GiveFocus(rent);
  TypeAndConfirm(rent, QStringLiteral("999,999,999,999"), Way::Tab, {});
  EXPECT_EQ(rent->Value(), 999999999999.0);
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
}

TEST_F(BadTextConfirmed, AFigureOutsideItsCellsRangeIsRefused) {
  using Col = TTenantScheduleModel::Column;
  const std::string ninesText(300, '9');
  EveryCell(Editor<TTenantForm>(m_kelvo.TenantTable()), "Captypes", 0,
            {{1, "1e300", "Percentage: '1e300' is outside the range -1,000% to 1,000%."}});
  EveryCell(Editor<TTenantForm>(m_kelvo.TenantTable()), "Areas", 0,
            {{TTenantAreas::Area, "1e300", "Area: '1e300' is outside the range -999,999,999,999 to 999,999,999,999."},
             {TTenantAreas::Rate, ninesText.c_str(),
              "Rate: '999999999999999999999...' is outside the range -999,999,999,999 to 999,999,999,999."},
             {TTenantAreas::ERV, "-1e15", "ERV: '-1e15' is outside the range -999,999,999,999 to 999,999,999,999."}});
  const MakeDialog schedule = [this] {
    return DialogPtr(new TTenantScheduleForm(&m_kelvo, nullptr));
  };
  EveryCell(schedule, "Grid", 0,
            {{Col::CurrentRent, "1e13", "Current Rent: '1e13' is outside the range -999,999,999,999 to 999,999,999,999."},
             {Col::GrowthRate, "1001", "Growth Rate: '1001' is outside the range -1,000% to 1,000%."},
             {Col::Frequency, "100", "Frequency: '100' is outside the range 0 to 99."}});
}

// An area row's ERV is its area times its rate after every change of
// either, an emptied one included, and its rate the ERV over the area after
// an ERV typed: the fixture's area of 1,000 at a rate of 400 gives 400,000;
// emptied, no ERV (and a total of 0); 100 gives 40,000; an ERV of 50,000
// over 100 a rate of 500.
TEST_F(BadTextConfirmed, AnAreasFiguresFollowEveryChangeOfWhatTheyDeriveFrom) {
  DialogPtr dialog = Editor<TTenantForm>(m_kelvo.TenantTable())();
  ShowWithFocus(*dialog);
  auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("Areas"));
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* grid = view->model();
  const auto type = [&](int column, const QString& text) {
    RevealPage(view);
    GiveFocus(view);
    view->setCurrentIndex(grid->index(0, column));
    SettleEvents();
    QTest::keyClick(view, Qt::Key_F2);
    TypeAndConfirm(QApplication::focusWidget(), text, Way::Enter, {});
  };
  const auto erv = [&] { return grid->index(0, TTenantAreas::ERV).data(TGridModel::RawValueRole); };
  const auto rate = [&] { return grid->index(0, TTenantAreas::Rate).data(TGridModel::RawValueRole); };
  const auto totalERV = [&] {
    return grid->index(TTenantAreas::kRows, TTenantAreas::ERV).data(TGridModel::RawValueRole);
  };
  const struct {
    int column;
    const char* typed;
    std::optional<double> rate;
    std::optional<double> erv;
    double total;
  } steps[] = {
      {TTenantAreas::Rate, "400", 400, 400000, 400000},
      {TTenantAreas::Area, "", 400, std::nullopt, 0},
      {TTenantAreas::Area, "100", 400, 40000, 40000},
      {TTenantAreas::Rate, "", std::nullopt, std::nullopt, 0},
      {TTenantAreas::Rate, "250", 250, 25000, 25000},
      {TTenantAreas::ERV, "50000", 500, 50000, 50000},
      {TTenantAreas::ERV, "", std::nullopt, std::nullopt, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.typed) + " in column " + std::to_string(s.column));
    type(s.column, QLatin1String(s.typed));
    if (s.erv)
      EXPECT_EQ(erv().toDouble(), *s.erv);
    else
      EXPECT_FALSE(erv().isValid()) << erv().toDouble();
    if (s.rate)
      EXPECT_EQ(rate().toDouble(), *s.rate);
    else
      EXPECT_FALSE(rate().isValid()) << rate().toDouble();
    EXPECT_EQ(totalERV().toDouble(), s.total);
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
}

// The rental profile's Amount cell takes the 31 characters its field holds
// however its editor was opened: by typing over the cell, by F2, or by a
// double click. Each key goes where the focus is, as the keyboard sends it.
TEST_F(BadTextConfirmed, TheProfilesAmountCellStopsAtItsField) {
  DialogPtr dialog = Editor<TTenantForm>(m_kelvo.TenantTable())();
  ShowWithFocus(*dialog);
  auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("Profile"));
  ASSERT_NE(view, nullptr);
  const QModelIndex cell = view->model()->index(2, 1);
  for (const char* way : {"typing", "F2", "double click"}) {
    SCOPED_TRACE(way);
    GiveFocus(view);
    view->setCurrentIndex(cell);
    SettleEvents();
    if (std::string(way) == "F2") QTest::keyClick(view, Qt::Key_F2);
    if (std::string(way) == "double click")
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    if (QApplication::focusWidget() != view)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    for (int i = 0; i < 300; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_9);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor && view->viewport()->isAncestorOf(editor));
    EXPECT_EQ(editor->text(), QString(31, QLatin1Char('9')));
    QTest::keyClick(editor, Qt::Key_Return);
    SettleEvents();
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), QString(31, QLatin1Char('9')));
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
}

}  // namespace
