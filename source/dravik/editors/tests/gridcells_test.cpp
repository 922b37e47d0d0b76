// The text cells of the record editors' grids and of the tenant schedule
// against the fields they edit, all by keys: a value as long as its field
// loads whole and survives its cell opened and confirmed, and OK; typing or
// pasting past the field stops at its length, and OK stores exactly that;
// a character the valuation cannot store is refused when the cell is
// confirmed, with the text boxes' message, the cell keeping its text and
// staying current. Sizes come from the record schema (checked against what
// the engine stores in kelvo_test).

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <memory>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "LeaseFrm.h"
#include "RecordSchema.h"
#include "TenFrm.h"
#include "TenantScheduleFrm.h"
#include "TenantScheduleModel.h"

namespace {

using Col = TTenantScheduleModel::Column;

const QString kHan = QString::fromUtf8("\u4e2d");

// The line a cell editor types into (a combo box's own line).
QLineEdit* LineOf(QWidget* editor) {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->lineEdit();
  if (auto* line = qobject_cast<QLineEdit*>(editor)) return line;
  return editor ? editor->findChild<QLineEdit*>() : nullptr;
}

// A text of `chars` characters for a column: the start of `sample`, which
// is long enough and keeps the column's rules (a rent step date or amount
// the engine reads, a capitalisation type the valuation has) at both lengths
// used, the field's and one more.
QString Sample(const char* sample, int chars) {
  const QString s = QString::fromUtf8(sample);
  EXPECT_GT(s.size(), chars) << sample;
  return s.left(chars);
}

// A capitalisation type's name: its first 31 characters, what a tenant's
// link holds, name a type of the fixture.
constexpr char kLongCaptype[] = "Quayside Retail Warehouse Parks-North";

struct GridColumn {
  const char* table;  // "Tenant" or "Lease"
  const char* grid;   // the view's object name
  int column;
  const char* field;   // the field of row 1
  const char* header;  // the column's caption, which the refusal names
  const char* sample;
};

const GridColumn kGridColumns[] = {
    {"Tenant", "Profile", 0, "Date1", "Date", "01/03/2031$notes on the step"},
    {"Tenant", "Profile", 1, "Amount1", "Amount", "1000+2000+3000+4000+5000+6000+7000+8000"},
    {"Tenant", "Captypes", 0, "ActionName1", "Capitalisation Type", kLongCaptype},
    {"Tenant", "Areas", 0, "Floor1", "Floor", "Ground floor east wing"},
    {"Tenant", "Areas", 1, "Description1", "Description", "Retail sales area, storage at the rear"},
    {"Lease", "Profile", 1, "HeadRent1", "Amount", "2,500 rising to 3,000 at the next review"},
};

class GridCells : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Defaults()->SetTenantSortMethod(0);
    // The long capitalisation type, and a head lease whose steps are open.
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_fixture));
    AddFixtureRecord(k.CaptypeTable(), Sample(kLongCaptype, 31).toLatin1().constData());
    PDataSet* lease = k.LeaseTable();
    lease->First();
    lease->Edit();
    lease->FieldByName("HeadRentType")->SetAsInteger(1);
    lease->Post();
    ASSERT_TRUE(k.SaveToFile(m_fixture));
    // Editors see their valuation's document window, which makes a
    // capitalisation type a tenant names.
    m_window = Open(m_fixture);
    ASSERT_NE(m_window, nullptr);
  }

  PDataSet* Table(const char* name) {
    TKelvo& k = m_window->GetKelvo();
    PDataSet* t = std::string(name) == "Tenant" ? k.TenantTable() : k.LeaseTable();
    t->First();
    return t;
  }

  void SetField(const char* table, const char* field, const QString& text) {
    PDataSet* t = Table(table);
    t->Edit();
    fieldio::SetText(t, field, text);
    t->Post();
  }

  QString FieldText(const char* table, const char* field) {
    return fieldio::Text(Table(table), field);
  }

  std::unique_ptr<TTreeForm> Load(const char* table) {
    std::unique_ptr<TTreeForm> form;
    if (std::string(table) == "Tenant")
      form = std::make_unique<TTenantForm>(&m_window->GetKelvo(), nullptr);
    else
      form = std::make_unique<TLeaseForm>(&m_window->GetKelvo(), nullptr);
    PDataSet* t = Table(table);
    form->LoadRecord(t, t->GetRecord());
    form->show();
    return form;
  }

  // Presses the editor's OK with the mouse and stores the record.
  void OkAndSave(TTreeForm& form, const char* table) {
    form.setResult(QDialog::Rejected);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_EQ(form.result(), QDialog::Accepted);
    PDataSet* t = Table(table);
    form.SaveRecord(t, t->GetRecord());
  }

  // Round 1: the cell shows the whole loaded `full`; opened and confirmed
  // by Enter untouched it keeps it; `typed` with a character the valuation
  // cannot store, confirmed by Enter, is refused with the text boxes'
  // message, the cell keeping `full` and staying current.
  void LoadedWholeAndRefused(QAbstractItemView* view, const QModelIndex& cell, const QString& full,
                             int chars, const char* header) {
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), full);
    QWidget* editor = OpenCell(view, cell);
    ASSERT_NE(LineOf(editor), nullptr) << "no cell editor";
    EXPECT_EQ(LineOf(editor)->text(), full);
    EXPECT_EQ(LineOf(editor)->maxLength(), chars);
    QTest::keyClick(editor, Qt::Key_Return);
    SettleEvents();
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), full);

    editor = OpenCell(view, cell);
    ASSERT_NE(editor, nullptr) << "no cell editor";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    TypeAnyText(editor, "Caf" + QString::fromUtf8("\u00e9 ") + kHan);
    QTest::keyClick(editor, Qt::Key_Return);
    SettleEvents();
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList{QString::fromUtf8(
                              "%1 holds characters the valuation cannot store: \u4e2d (U+4E2D).")
                              .arg(QLatin1String(header))});
    m_prompt.messages.clear();
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), full);
    EXPECT_EQ(view->currentIndex(), cell);
    EXPECT_EQ(QApplication::focusWidget(), view);
  }

  // Round 2: typing one character more than the cell holds stops at its
  // length, and so does a paste of five more; Enter keeps that.
  void TypingStopsAtTheField(QAbstractItemView* view, const QModelIndex& cell, const GridColumn& c,
                             int chars) {
    QWidget* editor = OpenCell(view, cell);
    ASSERT_NE(LineOf(editor), nullptr) << "no cell editor";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, Sample(c.sample, chars + 1));
    EXPECT_EQ(LineOf(editor)->text(), Sample(c.sample, chars));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(Sample(c.sample, chars + 5).mid(3));
    QTest::keyClicks(editor, Sample(c.sample, 3));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(LineOf(editor)->text(), Sample(c.sample, chars));
    QTest::keyClick(editor, Qt::Key_Return);
    SettleEvents();
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), Sample(c.sample, chars));
  }

  TProjectForm* m_window = nullptr;
};

TEST_F(GridCells, RecordEditorsGridsHoldExactlyTheirFields) {
  for (const GridColumn& c : kGridColumns) {
    SCOPED_TRACE(std::string(c.table) + " " + c.grid + " " + c.header);
    const int chars = RecordTextChars(c.table, c.field);
    ASSERT_GT(chars, 0);
    const QString full = Sample(c.sample, chars);

    SetField(c.table, c.field, full);
    {
      std::unique_ptr<TTreeForm> form = Load(c.table);
      auto* view = form->findChild<QAbstractItemView*>(QLatin1String(c.grid));
      ASSERT_NE(view, nullptr);
      LoadedWholeAndRefused(view, view->model()->index(0, c.column), full, chars, c.header);
      if (HasFatalFailure()) return;
      OkAndSave(*form, c.table);
    }
    EXPECT_EQ(FieldText(c.table, c.field), full);

    SetField(c.table, c.field, QString());
    {
      std::unique_ptr<TTreeForm> form = Load(c.table);
      auto* view = form->findChild<QAbstractItemView*>(QLatin1String(c.grid));
      TypingStopsAtTheField(view, view->model()->index(0, c.column), c, chars);
      if (HasFatalFailure()) return;
      OkAndSave(*form, c.table);
    }
    EXPECT_EQ(FieldText(c.table, c.field), full);
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

// The tenant schedule's number, name and capitalisation type, written back
// when the window closes.
TEST_F(GridCells, TenantScheduleHoldsExactlyTheTenantsFields) {
  const GridColumn columns[] = {
      {"Tenant", "Grid", Col::Number, "Number", "Number", "UNIT-0042/B-EAST-WING"},
      {"Tenant", "Grid", Col::Name, "Name", "Name",
       "Harbourside Fine Foods and Delicatessen (Northern Region) Limited Partnership"},
      {"Tenant", "Grid", Col::Captype, "ActionName1", "Cap Type", kLongCaptype},
  };
  for (const GridColumn& c : columns) {
    SCOPED_TRACE(c.header);
    const int chars = RecordTextChars("Tenant", c.field);
    ASSERT_GT(chars, 0);
    const QString full = Sample(c.sample, chars);

    SetField("Tenant", c.field, full);
    {
      TTenantScheduleForm form(&m_window->GetKelvo(), nullptr);
      form.show();
      LoadedWholeAndRefused(form.View(), form.Model()->index(0, c.column), full, chars, c.header);
      if (HasFatalFailure()) return;
      form.findChild<QAction*>(QStringLiteral("Close"))->trigger();
    }
    EXPECT_EQ(FieldText("Tenant", c.field), full);

    SetField("Tenant", c.field, QStringLiteral("x"));
    {
      TTenantScheduleForm form(&m_window->GetKelvo(), nullptr);
      form.show();
      TypingStopsAtTheField(form.View(), form.Model()->index(0, c.column), c, chars);
      if (HasFatalFailure()) return;
      form.findChild<QAction*>(QStringLiteral("Close"))->trigger();
    }
    EXPECT_EQ(FieldText("Tenant", c.field), full);
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

// A zone's expression that would make an area's description longer than its
// field leaves the description as it was and says why; one that makes it
// exactly as long is written.
TEST_F(GridCells, AZoneThatDoesNotFitTheDescriptionIsRefused) {
  SetField("Tenant", "Description1", QStringLiteral("Ground floor sales, front Zone"));  // 30 of 31
  SetField("Tenant", "Description2", QStringLiteral("Ground floor sales, Zone B"));      // 26
  std::unique_ptr<TTreeForm> form = Load("Tenant");
  auto* view = form->findChild<QAbstractItemView*>(QStringLiteral("Areas"));
  ASSERT_NE(view, nullptr);
  RevealPage(view);
  const QModelIndex first = view->model()->index(0, 1), second = view->model()->index(1, 1);
  view->setCurrentIndex(second);
  form->findChild<QAction*>(QStringLiteral("ZoneB"))->trigger();  // 26 + "{r/2}": 31
  EXPECT_EQ(second.data().toString(), "Ground floor sales, Zone B{r/2}");
  EXPECT_TRUE(m_prompt.messages.empty());
  view->setCurrentIndex(first);
  form->findChild<QAction*>(QStringLiteral("ZoneC"))->trigger();  // 30 + "{r/4}": 35
  EXPECT_EQ(first.data().toString(), "Ground floor sales, front Zone");
  EXPECT_EQ(
      m_prompt.MessageTexts(),
      QStringList{
          "Description \"Ground floor sales, front Zone{r/4}\" is longer than the 31 characters a "
          "valuation holds."});
}

}  // namespace
