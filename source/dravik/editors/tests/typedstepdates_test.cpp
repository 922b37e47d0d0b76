// Dates typed by keys into the two grids that hold a record's date fields:
// the head lease's rent steps and the tenant schedule. A typed date that is
// no real date is refused with "Invalid date.", the cell keeping what it
// had. A stored date that is no real date shows as stored (the schedule with
// the date boxes' tooltip) and goes back unchanged unless a date is typed
// over it; a cell opened on it and confirmed untouched is no entry.

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTableView>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "LeaseFrm.h"
#include "TenantScheduleFrm.h"
#include "TenantScheduleModel.h"

namespace {

using DateCol = TTenantScheduleModel::Column;

const QString kImpossibleTip = QStringLiteral(
    "Stored as %1, which is not a real date: it is kept as stored unless another date is typed "
    "here.");

// What a date cell does with a typed text: the integer then stored, and
// whether it was refused ("Invalid date.", the cell keeping its date).
struct TypedDate {
  const char* typed;
  int stored;
  bool refused;
};

// Opens the editor of `cell` with F2, types `text` over what it shows (or
// deletes it; nothing typed when `text` is null) and confirms it with
// Return, as a user does.
void TypeIntoDateCell(QAbstractItemView* view, const QModelIndex& cell, const char* text) {
  QWidget* editor = OpenCell(view, cell);
  ASSERT_TRUE(editor) << "no cell editor";
  if (text) {
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    if (*text)
      QTest::keyClicks(editor, text);
    else
      QTest::keyClick(editor, Qt::Key_Delete);
  }
  QTest::keyClick(editor, Qt::Key_Return);
  SettleEvents();
}

class TypedStepDates : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Defaults()->SetTenantSortMethod(0);
    m_window = Open(m_fixture);
    ASSERT_NE(m_window, nullptr);
  }

  // The only record of the lease or tenant table, current.
  PDataSet* Record(PDataSet* t) {
    t->First();
    return t;
  }

  void Store(PDataSet* t, const char* field, int value) {
    Record(t)->Edit();
    t->FieldByName(field)->SetAsInteger(value);
    t->Post();
  }

  int Stored(PDataSet* t, const char* field) { return Record(t)->FieldByName(field)->AsInteger(); }

  TProjectForm* m_window = nullptr;
};

// The engine reads a step date as a day or a month; anything else it would
// take as another date or as none.
TEST_F(TypedStepDates, HeadLeaseStepDatesAreCheckedAsTyped) {
  constexpr int kBefore = 20300101;
  const TypedDate cases[] = {
      {"15/03/2031", 20310315, false}, {"03/2031", 203103, false},   {"15032031", 20310315, false},
      {"", 0, false},                  {"31/02/2025", kBefore, true}, {"13/2025", kBefore, true},
      {"1/1/", kBefore, true},         {"led", kBefore, true},
  };
  PDataSet* t = m_window->GetKelvo().LeaseTable();
  Store(t, "HeadRentType", 4);  // Fixed Stepped: the steps are open
  for (const TypedDate& c : cases) {
    SCOPED_TRACE(c.typed);
    m_prompt.messages.clear();
    Store(t, "HeadDate1", kBefore);
    Store(t, "HeadDate2", 20250231);
    TLeaseForm form(&m_window->GetKelvo(), nullptr);
    form.LoadRecord(Record(t), t->GetRecord());
    form.show();
    QAbstractItemView* view = form.ProfileView();
    TypeIntoDateCell(view, form.Profile()->index(0, 0), c.typed);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_prompt.MessageTexts(), c.refused ? QStringList{"Invalid date."} : QStringList());
    if (c.refused) {
      EXPECT_EQ(form.Profile()->Text(0, 0), "01/01/2030");
      EXPECT_EQ(view->currentIndex(), form.Profile()->index(0, 0));
    }
    // The stored impossible step, opened and confirmed untouched.
    m_prompt.messages.clear();
    TypeIntoDateCell(view, form.Profile()->index(1, 0), nullptr);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList());
    EXPECT_EQ(form.Profile()->Text(1, 0), "31/02/2025");
    form.setResult(QDialog::Rejected);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_EQ(form.result(), QDialog::Accepted);
    form.SaveRecord(Record(t), t->GetRecord());
    EXPECT_EQ(Stored(t, "HeadDate1"), c.stored);
    EXPECT_EQ(Stored(t, "HeadDate2"), 20250231);
  }
}

// The schedule shows a stored impossible date as the editors' date boxes
// do, keeps it when closed untouched (also as the review date a typed start
// date would otherwise fill in), and takes typed dates as the boxes take
// them: days only.
TEST_F(TypedStepDates, TenantScheduleShowsAndKeepsStoredDates) {
  PDataSet* t = m_window->GetKelvo().TenantTable();
  const struct {
    DateCol column;
    const char* field;
    int stored;
    const char* shown;
  } impossible[] = {
      {DateCol::ExpiryDate, "LeaseExpiryDate", 20250231, "31/02/2025"},
      {DateCol::ReviewDate, "RentReviewDate", 20251301, "01/13/2025"},
      {DateCol::ReletDate, "ReletDate", -1, "-1"},
      {DateCol::BreakDate, "BreakDate", 202513, "13/2025"},
  };
  for (const auto& d : impossible) Store(t, d.field, d.stored);
  {
    TTenantScheduleForm form(&m_window->GetKelvo(), nullptr);
    form.show();
    TTenantScheduleModel* m = form.Model();
    for (const auto& d : impossible) {
      SCOPED_TRACE(d.field);
      const QModelIndex cell = m->index(0, d.column);
      EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), d.shown);
      EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), kImpossibleTip.arg(d.stored));
      TypeIntoDateCell(form.View(), cell, nullptr);
      EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), d.shown);
    }
    // The frequency and valuation date would give a review on 01/03/2026.
    TypeIntoDateCell(form.View(), m->index(0, DateCol::StartDate), "01/03/2021");
    EXPECT_EQ(m->index(0, DateCol::ReviewDate).data().toString(), "01/13/2025");
    form.findChild<QAction*>(QStringLiteral("Close"))->trigger();
  }
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList());
  for (const auto& d : impossible) EXPECT_EQ(Stored(t, d.field), d.stored) << d.field;
  EXPECT_EQ(Stored(t, "LeaseStartDate"), 20210301);

  const TypedDate cases[] = {
      {"15/03/2031", 20310315, false}, {"", 0, false},
      {"30/02/2025", 20250231, true},  {"13/2025", 20250231, true},
      {"06/2031", 20250231, true},  // a month: the date boxes take days only
  };
  for (const TypedDate& c : cases) {
    SCOPED_TRACE(c.typed);
    m_prompt.messages.clear();
    Store(t, "LeaseExpiryDate", 20250231);
    Store(t, "BreakDate", 0);
    TTenantScheduleForm form(&m_window->GetKelvo(), nullptr);
    form.show();
    TTenantScheduleModel* m = form.Model();
    const QModelIndex expiry = m->index(0, DateCol::ExpiryDate);
    TypeIntoDateCell(form.View(), expiry, c.typed);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_prompt.MessageTexts(), c.refused ? QStringList{"Invalid date."} : QStringList());
    if (c.refused) {
      EXPECT_EQ(expiry.data().toString(), "31/02/2025");
      EXPECT_EQ(form.View()->currentIndex(), expiry);
    } else {
      EXPECT_EQ(expiry.data().toString(), c.typed);
      EXPECT_EQ(expiry.data(Qt::ToolTipRole).toString(), QString());
    }
    // The same impossible date typed into another cell is refused too.
    m_prompt.messages.clear();
    TypeIntoDateCell(form.View(), m->index(0, DateCol::BreakDate), "31/02/2025");
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Invalid date."});
    form.findChild<QAction*>(QStringLiteral("Close"))->trigger();
    EXPECT_EQ(Stored(t, "LeaseExpiryDate"), c.stored);
    EXPECT_EQ(Stored(t, "BreakDate"), 0);
  }
}

}  // namespace
