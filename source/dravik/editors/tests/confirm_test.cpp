// Bad text confirmed four ways (Enter, Tab, a click elsewhere, Escape) in
// every number and date box and every grid cell that refuses text: the
// record editors, the options, the tenant schedule, the goal seeks and the
// sensitivity window. Messages show as real modal boxes, which take the
// focus from the window behind and run their own event loop, as the user
// sees them. Each time: no crash, one warning (none for Escape, which
// abandons the entry), the former value, and the window open at the box or
// cell (Escape in a box closes its dialog, as Cancel does, and Enter in a
// date box the record editor, as OK does, with the former date).

#include <QAbstractItemView>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <memory>

#include "../../analysis/tests/AnalysisFixture.h"
#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"
#include "LeaseFrm.h"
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

// Types `text` over what `editor` shows and confirms it `way`.
void TypeAndConfirm(QWidget* editor, const QString& text, Way way,
                    const std::function<void()>& clickElsewhere) {
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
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

  // Types bad text into `box` and confirms it.
  void BadTextInBox(QDialog& dialog, QLineEdit* box, Way way) {
    auto* number = qobject_cast<TNumberEdit*>(box);
    auto* date = qobject_cast<TDateEdit*>(box);
    const double value = number ? number->Value() : 0;
    const QDate day = date ? date->Date() : QDate();
    const QString bad = number ? QStringLiteral("abc") : QStringLiteral("31/02/2031");
    GiveFocus(box);
    SettleEvents();
    ASSERT_EQ(QApplication::focusWidget(), box);
    m_prompt.answers = {Answer::Yes};  // "Lose any changes to tenant?" on Escape
    TypeAndConfirm(box, bad, way, [&dialog, box] {
      QWidget* other = ClickTarget(dialog, box);
      if (!other) return ADD_FAILURE() << "nothing to click beside the box";
      QTest::mouseClick(other, Qt::LeftButton);
    });
    ExpectWarnings(way, number ? QStringLiteral("'abc' is not a valid number.")
                               : QStringLiteral("Invalid date."));
    if (way != Way::Escape) EXPECT_FALSE(box->text().contains(bad)) << box->text().toStdString();
    if (number) EXPECT_EQ(number->Value(), value);
    if (date) EXPECT_EQ(date->Date(), day);
    if (way == Way::Escape) {
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    } else if (date && way == Way::Enter) {
      // OK by Enter: the editor closes with the box's former date.
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    } else {
      EXPECT_TRUE(dialog.isVisible());
      if (way == Way::Enter) EXPECT_EQ(QApplication::focusWidget(), box);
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
  EveryBox([this] { return DialogPtr(new TSensForm(&m_shopKelvo, nullptr)); }, 2);
}

}  // namespace
