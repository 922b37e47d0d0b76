// The tenant schedule: loading, the rate-per-area and next-review rules,
// write-back of only what changed (full-length names, no new area rows),
// adding and deleting tenants, and the window through the document window.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <optional>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "RecordSchema.h"
#include "TenantScheduleFrm.h"
#include "TenantScheduleModel.h"

namespace {

using Col = TTenantScheduleModel::Column;

class TenantSchedule : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Defaults()->SetTenantSortMethod(0);
    Defaults()->SetReviewFrequency(5);
  }
  static void Edit(TTenantScheduleModel* m, int row, Col col, const QString& text) {
    ASSERT_TRUE(m->setData(m->index(row, col), text, Qt::EditRole)) << text.toStdString();
  }
  static int RowOf(TTenantScheduleModel* m, const QString& name) {
    for (int r = 0; r < m->rowCount() - 1; ++r)
      if (m->data(m->index(r, Col::Name), Qt::DisplayRole).toString() == name) return r;
    return -1;
  }
  static std::vector<TRecordValues> Tenants(TKelvo& k) {
    std::vector<TRecordValues> out;
    PDataSet* t = k.TenantTable();
    if (t->RecordCount() == 0) return out;
    t->First();
    while (!t->Eof()) {
      out.emplace_back();
      out.back().Read(t, "Tenant");
      t->Next();
    }
    return out;
  }
};

TEST(TenantScheduleRules, RateToAreaAndNextReviewDate) {
  // 25 for 1,000 units of area is 25,000; 250 is a rent; no area: as typed.
  EXPECT_EQ(TTenantData::ApplyRateToArea(25, 1000), 25000);
  EXPECT_EQ(TTenantData::ApplyRateToArea(250, 1000), 250);
  EXPECT_EQ(TTenantData::ApplyRateToArea(25, 0), 25);
  EXPECT_EQ(TTenantData::ApplyRateToArea(0, 1000), 0);

  const QDate valuation(2010, 6, 1);
  TTenantRow row;
  row.frequency = 5;
  row.dates[TTenantRow::Start] = QDate(2001, 3, 1);
  // 2001 + 5 = 2006 is not after 01/06/2010; 2011 is.
  EXPECT_EQ(TTenantData::NextReviewDate(row, valuation), QDate(2011, 3, 1));
  row.dates[TTenantRow::Start] = QDate();
  EXPECT_EQ(TTenantData::NextReviewDate(row, valuation), QDate(2015, 6, 1));
  row.dates[TTenantRow::Review] = QDate(2012, 1, 1);
  EXPECT_FALSE(TTenantData::NextReviewDate(row, valuation).isValid());
  row.dates[TTenantRow::Review] = QDate();
  row.frequency = 0;
  EXPECT_FALSE(TTenantData::NextReviewDate(row, valuation).isValid());
}

TEST_F(TenantSchedule, WritesBackOnlyWhatChanged) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  TKelvo& k = window->GetKelvo();
  const QString longName(63, QLatin1Char('L'));
  AddFixtureRecord(k.TenantTable(), longName.toLatin1().constData(), [](PDataSet* t) {
    t->FieldByName("Area1")->SetAsFloat(100);
    t->FieldByName("Area2")->SetAsFloat(50);  // two area rows: locked
    t->FieldByName("ERV1")->SetAsFloat(1000);
  });
  AddFixtureRecord(k.TenantTable(), "Single", [](PDataSet* t) {
    t->FieldByName("Area7")->SetAsFloat(400);  // its one area row is the 7th
    t->FieldByName("TotERV")->SetAsFloat(8000);
  });
  AddFixtureRecord(k.TenantTable(), "Bare");
  const auto before = Tenants(k);

  // Closing without an edit writes nothing and changes nothing.
  {
    TTenantScheduleForm form(&k, nullptr);
    form.accept();
    EXPECT_FALSE(form.Data().Modified());
  }
  const auto untouched = Tenants(k);
  ASSERT_EQ(untouched.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_TRUE(TRecordValues::Differences(before[i], untouched[i]).isEmpty()) << i;

  TTenantScheduleForm form(&k, nullptr);
  TTenantScheduleModel* m = form.Model();
  const int locked = RowOf(m, longName), single = RowOf(m, "Single"), bare = RowOf(m, "Bare");
  ASSERT_GE(locked, 0);
  EXPECT_FALSE(m->flags(m->index(locked, Col::Area)) & Qt::ItemIsEditable);
  EXPECT_EQ(m->data(m->index(locked, Col::Area), Qt::DisplayRole).toString(), "150");
  Edit(m, locked, Col::ERV, "3000");
  Edit(m, single, Col::ERV, "10000");  // rate 10,000 / 400 = 25 in area row 7
  Edit(m, bare, Col::ERV, "5000");     // no area: no area row is made
  form.accept();
  EXPECT_TRUE(form.Data().Modified());

  PDataSet* t = k.TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, longName), nullptr);  // the full 63 characters
  EXPECT_EQ(fieldio::Float(t, "TotERV"), 3000);
  EXPECT_EQ(fieldio::Float(t, "ERV1"), 1000);  // locked rows untouched
  EXPECT_EQ(fieldio::Float(t, "Area2"), 50);
  TKelvo::FindRecordByName(t, "Single");
  EXPECT_EQ(fieldio::Float(t, "Area7"), 400);
  EXPECT_EQ(fieldio::Float(t, "Rate7"), 25);
  EXPECT_EQ(fieldio::Float(t, "ERV7"), 10000);
  EXPECT_EQ(fieldio::Float(t, "Area1"), 0);
  EXPECT_EQ(fieldio::Float(t, "ERV1"), 0);
  TKelvo::FindRecordByName(t, "Bare");
  EXPECT_EQ(fieldio::Float(t, "TotERV"), 5000);
  for (const char* f : {"Area1", "Rate1", "ERV1"}) EXPECT_EQ(fieldio::Float(t, f), 0) << f;
  // Smith was not edited: every field as before.
  TKelvo::FindRecordByName(t, "Smith");
  TRecordValues smith;
  smith.Read(t, "Tenant");
  EXPECT_TRUE(TRecordValues::Differences(before[0], smith).isEmpty());
}

TEST_F(TenantSchedule, AddDeleteRulesAndTheDocumentWindow) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  m_prompt.answers = {Answer::No, Answer::Yes};
  m_prompt.dialogs.push_back([this](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    TTenantScheduleModel* m = form.Model();
    EXPECT_EQ(m->rowCount(), 2);  // Smith and the new-item row
    EXPECT_EQ(m->data(m->index(1, Col::Name), Qt::DisplayRole).toString(),
              "Click here to add a new tenant");
    // A row added and deleted again leaves nothing.
    Edit(m, 1, Col::Name, "Temp");
    form.View()->setCurrentIndex(m->index(1, Col::Name));
    form.DeleteCurrent();  // No
    EXPECT_EQ(m->rowCount(), 3);
    form.DeleteCurrent();  // Yes
    EXPECT_EQ(m->rowCount(), 2);
    // A new tenant: area, then a rent per unit of area and a start date.
    Edit(m, 1, Col::Name, "Brown");
    EXPECT_EQ(m->data(m->index(1, Col::Frequency), Qt::DisplayRole).toString(), "5");
    Edit(m, 1, Col::Area, "1000");
    Edit(m, 1, Col::CurrentRent, "25");  // 25 x 1,000
    Edit(m, 1, Col::ERV, "250");         // a rent, not a rate
    Edit(m, 1, Col::StartDate, "01/03/2021");
    // valuation date 01/01/2024: 2021 + 5 years = 01/03/2026
    EXPECT_EQ(m->data(m->index(1, Col::ReviewDate), Qt::DisplayRole).toString(), "01/03/2026");
    // A break date, then text that is not a date typed over it by keys:
    // the warning, and the cell keeps its date.
    Edit(m, 1, Col::BreakDate, "01/03/2029");
    form.show();
    QTableView* view = form.View();
    view->setCurrentIndex(m->index(1, Col::BreakDate));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);  // opens the cell's editor
    if (auto* editor = view->viewport()->findChild<QLineEdit*>(); editor && editor->isVisible()) {
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, "31/02/2030");
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();  // the editor's commit, after the key
    } else {
      ADD_FAILURE() << "no cell editor";
    }
    EXPECT_EQ(m_prompt.MessageTexts().value(m_prompt.MessageTexts().size() - 1), "Invalid date.");
    EXPECT_EQ(m->data(m->index(1, Col::BreakDate), Qt::DisplayRole).toString(), "01/03/2029");
    Edit(m, 1, Col::Captype, "Office");
    // Text that is not a number: refused, with its warning once the edit is over.
    m_prompt.messages.clear();
    EXPECT_FALSE(m->setData(m->index(1, Col::Area), "abc", Qt::EditRole));
    EXPECT_TRUE(m_prompt.messages.empty());
    EXPECT_FALSE(m->RunAfterEdit());
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"'abc' is not a valid number."});
    EXPECT_EQ(form.findChild<QLabel*>("Totals")->text(), "Current Rent: 125,000    ERV: 120,250");
    // Enter moves on to the next cell.
    form.View()->setCurrentIndex(m->index(1, Col::Area));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(form.View(), &enter);
    EXPECT_EQ(form.View()->currentIndex(), m->index(1, Col::CurrentRent));
    Screenshot(&form, QStringLiteral("tenant_schedule"));
    form.findChild<QAction*>("Close")->trigger();
    return d.result();
  });
  window->ShowTenantSchedule();
  EXPECT_EQ(m_prompt.questions, QStringList({"Delete tenant?", "Delete tenant?"}));
  EXPECT_TRUE(window->IsModified());
  EXPECT_EQ(Node(window, "Tenants", "Brown") != nullptr, true);  // the tree was rebuilt

  TProjectForm* back = SaveAndReopen(window);
  ASSERT_NE(back, nullptr);
  PDataSet* t = back->GetKelvo().TenantTable();
  EXPECT_EQ(t->RecordCount(), 2);
  ASSERT_NE(TKelvo::FindRecordByName(t, "Brown"), nullptr);
  EXPECT_EQ(fieldio::Float(t, "CurrentRent"), 25000);
  EXPECT_EQ(fieldio::Float(t, "TotERV"), 250);
  EXPECT_EQ(fieldio::Float(t, "Area1"), 1000);
  EXPECT_EQ(fieldio::Float(t, "Rate1"), 0.25);  // 250 / 1,000
  EXPECT_EQ(fieldio::Float(t, "Gearing"), 100);
  EXPECT_EQ(fieldio::Text(t, "Amount1"), "current");
  EXPECT_EQ(fieldio::Text(t, "Date2"), "rrd");
  EXPECT_EQ(fieldio::Text(t, "Amount2"), "erv");
  EXPECT_EQ(fieldio::Float(t, "ActionPerc1"), 100);
  EXPECT_EQ(fieldio::Text(t, "ActionName1"), "Office");
  EXPECT_EQ(t->FieldByName("RentReviewDate")->AsDate(), 20260301);
  EXPECT_EQ(t->FieldByName("BreakDate")->AsDate(), 20290301);
  EXPECT_EQ(fieldio::Int(t, "Frequency"), 5);

  // Deleting an existing tenant removes its record.
  m_prompt.answers = {Answer::Yes};
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    form.View()->setCurrentIndex(form.Model()->index(0, 0));
    form.DeleteCurrent();
    d.reject();
    return d.result();
  });
  back->ShowTenantSchedule();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_TRUE(back->IsModified());
}

// The date cells: stored dates shown with the year's four digits (a value up
// to 999999 is a month, as the engine reads it), and years typed over a cell
// by the keys taken as the editors' date boxes take them. Cells not typed
// over keep their dates as stored.
TEST_F(TenantSchedule, DateCellsShowAndTakeYearsWithFourDigits) {
  {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_fixture));
    PDataSet* t = k.TenantTable();
    ASSERT_NE(TKelvo::FindRecordByName(t, "Smith"), nullptr);
    t->Edit();
    t->FieldByName("LeaseStartDate")->SetAsInteger(1000101);
    t->FieldByName("RentReviewDate")->SetAsInteger(9991231);
    t->FieldByName("LeaseExpiryDate")->SetAsInteger(99991231);
    t->FieldByName("ReletDate")->SetAsInteger(990101);
    t->FieldByName("BreakDate")->SetAsInteger(1000231);  // no real date: shown as stored
    t->Post();
    ASSERT_TRUE(k.SaveToFile(m_fixture));
  }
  const struct {
    Col col;
    const char* shown;
  } stored[] = {{Col::StartDate, "01/01/0100"},
                {Col::ReviewDate, "31/12/0999"},
                {Col::ExpiryDate, "31/12/9999"},
                {Col::ReletDate, "01/01/9901"},
                {Col::BreakDate, "31/02/0100"}};
  const char* const kBeforeYear100 = "Invalid date: a date before the year 100 cannot be stored.";
  const struct {
    const char* typed;
    const char* shown;  // after it, over a cell showing 15/01/2027
    const char* warning;
  } typed[] = {
      {"01/01/0001", "15/01/2027", kBeforeYear100},  {"31/12/0099", "15/01/2027", kBeforeYear100},
      {"01/01/0100", "01/01/0100", nullptr},         {"31/12/999", "15/01/2027", "Invalid date."},
      {"31/12/0999", "31/12/0999", nullptr},         {"01/01/1000", "01/01/1000", nullptr},
      {"31/12/9999", "31/12/9999", nullptr},         {"01/01/10000", "15/01/2027", "Invalid date."},
      {"01/01/0000", "15/01/2027", "Invalid date."}, {"01/01/2027", "01/01/2027", nullptr},
  };
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    TTenantScheduleModel* m = form.Model();
    QTableView* view = form.View();
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    const int smith = RowOf(m, "Smith");
    for (const auto& c : stored)
      EXPECT_EQ(m->data(m->index(smith, c.col), Qt::DisplayRole).toString().toStdString(), c.shown);
    // Types `text` over the expiry date's cell: its editor opened by F2
    // (its text selected, or all of it selected by Ctrl+A), Return.
    const auto typeOver = [&](const char* text, bool selectAll) {
      QLineEdit* editor =
          qobject_cast<QLineEdit*>(OpenCell(view, m->index(smith, Col::ExpiryDate)));
      if (!editor) return ADD_FAILURE() << "no cell editor";
      if (selectAll) QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, text);
      QTest::keyClick(editor, Qt::Key_Return);
      SettleEvents();
    };
    for (const auto& c : typed) {
      for (const bool selectAll : {true, false}) {
        SCOPED_TRACE(std::string(c.typed) + (selectAll ? " after Ctrl+A" : " as the editor opens"));
        typeOver("15/01/2027", true);
        EXPECT_EQ(m->data(m->index(smith, Col::ExpiryDate), Qt::DisplayRole).toString(),
                  "15/01/2027");
        m_prompt.messages.clear();
        typeOver(c.typed, selectAll);
        EXPECT_EQ(
            m->data(m->index(smith, Col::ExpiryDate), Qt::DisplayRole).toString().toStdString(),
            c.shown);
        EXPECT_EQ(m_prompt.MessageTexts().join('\n').toStdString(), c.warning ? c.warning : "");
      }
    }
    typeOver("31/12/0999", true);
    form.findChild<QAction*>("Close")->trigger();
    return d.result();
  });
  window->ShowTenantSchedule();
  PDataSet* t = window->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Smith"), nullptr);
  EXPECT_EQ(t->FieldByName("LeaseExpiryDate")->AsInteger(), 9991231);
  EXPECT_EQ(t->FieldByName("LeaseStartDate")->AsInteger(), 1000101);
  EXPECT_EQ(t->FieldByName("RentReviewDate")->AsInteger(), 9991231);
  EXPECT_EQ(t->FieldByName("ReletDate")->AsInteger(), 990101);
  EXPECT_EQ(t->FieldByName("BreakDate")->AsInteger(), 1000231);
  window->SetModified(false);
}

// Enter in a cell's editor commits it once, to its own view, and moves on
// to the next cell; a refused value is told once and its cell stays current.
// The editor's own commit after Enter used to reach the view after the view
// had already committed and closed it ("commitData called with an editor
// that does not belong to this view").
TEST_F(TenantSchedule, EnterInACellEditorCommitsItOnceAndMovesOn) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  TQtWarnings warnings;
  m_prompt.dialogs.push_back([this](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    TTenantScheduleModel* m = form.Model();
    QTableView* view = form.View();
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();  // the desktop's activation: the keys go to this window
    const int smith = RowOf(m, "Smith");
    const auto typeInto = [&](Col col, const char* text) {
      view->setCurrentIndex(m->index(smith, col));
      view->setFocus();
      QTest::keyClick(view, Qt::Key_F2);  // opens the cell's editor
      QLineEdit* editor = nullptr;
      for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
      if (!editor) return ADD_FAILURE() << "no cell editor";
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, text);
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    typeInto(Col::Area, "1500");
    EXPECT_EQ(m->data(m->index(smith, Col::Area), TTenantScheduleModel::RawValueRole).toDouble(), 1500);
    EXPECT_EQ(view->currentIndex(), m->index(smith, Col::CurrentRent));
    EXPECT_TRUE(m_prompt.messages.empty());

    typeInto(Col::Area, "abc");
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"'abc' is not a valid number."});
    EXPECT_EQ(m->data(m->index(smith, Col::Area), TTenantScheduleModel::RawValueRole).toDouble(), 1500);
    EXPECT_EQ(view->currentIndex(), m->index(smith, Col::Area));
    d.reject();
    return d.result();
  });
  window->ShowTenantSchedule();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_FALSE(warnings.given.join('\n').contains("does not belong to this view"))
      << warnings.given.join('\n').toStdString();
}

// Rents typed with commas by keys: a comma is taken only as a thousands
// separator (12,500.50 is 12,500.50, 1,000 is 1,000; both above 200, so no
// rate per unit of area), any other comma refused naming the text, the
// cell keeping its figure; what is stored is the figure taken.
TEST_F(TenantSchedule, RentsTakeACommaOnlyAsAThousandsSeparator) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  const struct {
    Col col;
    const char* typed;
    double figure;        // the cell's figure after it
    const char* refusal;  // or none
  } cases[] = {
      {Col::CurrentRent, "12,500.50", 12500.5, nullptr},
      {Col::CurrentRent, "1.000,50", 12500.5, "'1.000,50' is not a valid number."},
      {Col::CurrentRent, "current/1,5", 12500.5, "'current/1,5' is not a valid number."},
      {Col::CurrentRent, "1234,567", 12500.5, "'1234,567' is not a valid number."},
      {Col::ERV, "1,000", 1000, nullptr},
      {Col::ERV, "1,5", 1000, "'1,5' is not a valid number."},
      {Col::ERV, "1,00,000", 1000, "'1,00,000' is not a valid number."},
  };
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    TTenantScheduleModel* m = form.Model();
    QTableView* view = form.View();
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    const int smith = RowOf(m, "Smith");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      m_prompt.messages.clear();
      QLineEdit* editor = qobject_cast<QLineEdit*>(OpenCell(view, m->index(smith, c.col)));
      if (!editor) {
        ADD_FAILURE() << "no cell editor";
        break;
      }
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, c.typed);
      QTest::keyClick(editor, Qt::Key_Return);
      SettleEvents();
      EXPECT_EQ(m->data(m->index(smith, c.col), TTenantScheduleModel::RawValueRole).toDouble(),
                c.figure);
      EXPECT_EQ(m_prompt.MessageTexts().join('\n').toStdString(), c.refusal ? c.refusal : "");
    }
    form.findChild<QAction*>("Close")->trigger();
    return d.result();
  });
  window->ShowTenantSchedule();
  PDataSet* t = window->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Smith"), nullptr);
  EXPECT_EQ(fieldio::Float(t, "CurrentRent"), 12500.5);
  EXPECT_EQ(fieldio::Float(t, "TotERV"), 1000);
  window->SetModified(false);
}

// A spreadsheet's cell pasted with Ctrl+V brings a line break at its end:
// the name and the rent are stored without it, as the cells show them; a
// name, a figure or a date with a line break inside (two cells pasted) is
// refused in the same words, the cell keeping what it held. The ERV cell
// once said "'5000<line break>6000' is not a valid number." over two lines.
TEST_F(TenantSchedule, APastedLineBreakIsNotStored) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    TTenantScheduleModel* m = form.Model();
    QTableView* view = form.View();
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    const int smith = RowOf(m, "Smith");
    const auto paste = [&](Col col, const QString& clip) {
      QLineEdit* editor = qobject_cast<QLineEdit*>(OpenCell(view, m->index(smith, col)));
      if (!editor) return ADD_FAILURE() << "no cell editor";
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QGuiApplication::clipboard()->setText(clip);
      QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
      QTest::keyClick(editor, Qt::Key_Return);
      SettleEvents();
    };
    paste(Col::Name, "Smith & Sons\r\n");
    paste(Col::CurrentRent, "55000\n");
    EXPECT_TRUE(m_prompt.messages.empty());
    const struct {
      Col col;
      const char* clip;
      const char* caption;  // of the refusal
    } refused[] = {
        {Col::Name, "Smith\nSons", "Name"},
        {Col::ERV, "5000\n6000", "ERV"},
        {Col::CurrentRent, "55000\r\n60000\r\n", "Current Rent"},
        {Col::ExpiryDate, "01/01/2030\n01/01/2031", "Expiry Date"},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.clip);
      const QModelIndex cell = m->index(smith, r.col);
      const QString before = cell.data(Qt::DisplayRole).toString();
      m_prompt.messages.clear();
      paste(r.col, QString::fromLatin1(r.clip));
      EXPECT_EQ(m_prompt.MessageTexts().join('\n').toStdString(),
                r.caption + std::string(" holds a line break, which a cell does not keep: type or paste the text on "
                                        "one line."));
      EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), before);
    }
    EXPECT_EQ(m->data(m->index(smith, Col::Name), Qt::DisplayRole).toString(), "Smith & Sons");
    EXPECT_EQ(m->data(m->index(smith, Col::CurrentRent), Qt::DisplayRole).toString(), "55,000");
    form.findChild<QAction*>("Close")->trigger();
    return d.result();
  });
  window->ShowTenantSchedule();
  QGuiApplication::clipboard()->clear();
  PDataSet* t = window->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Smith & Sons"), nullptr);
  EXPECT_EQ(fieldio::Float(t, "CurrentRent"), 55000);
  window->SetModified(false);
}

// The new-item row typed by keys, as a user fills it: its cells go into one
// new tenant however the user moves along it (Tab, Enter), that tenant is
// kept once the row is left (a click, an arrow key, past its last cell) or
// the window closed, and Escape on the row before it is left adds nothing.
// Typing "T1", Tab, "Unit 1", Tab used to make two tenants ("T1" with no
// name, "Unit 1" with no number), Enter between cells one per cell.
TEST_F(TenantSchedule, ANewRowTypedByKeysIsOneTenant) {
  struct Added {
    const char* number;
    const char* name;
    double area;
    double currentRent;
    double erv;
    const char* captype;
  };
  // Steps: text typed into the widget with the focus, or "<Tab>", "<Enter>",
  // "<Esc>", "<Up>", "<Down>", "<Click Smith>" (its Name cell) and
  // "<Click Captype>" (the new-item row's Cap Type cell). Every case starts
  // with a click on the Number cell of "Click here to add a new tenant".
  const struct {
    const char* name;
    std::vector<const char*> steps;
    std::optional<Added> added;  // none: no tenant is added
    const char* warning = nullptr;
  } cases[] = {
      {"Tab along, then Close", {"T1", "<Tab>", "Unit 1", "<Tab>"},
       Added{"T1", "Unit 1", 0, 0, 0, ""}},
      // 25 typed as the rent of a row with an area of 100: 25 x 100 = 2,500.
      {"Enter between cells",
       {"T1", "<Enter>", "Unit 1", "<Enter>", "100", "<Enter>", "25", "<Enter>", "3000",
        "<Enter>"},
       Added{"T1", "Unit 1", 100, 2500, 3000, ""}},
      {"Escape in a typed cell", {"T1", "<Tab>", "Unit 1", "<Esc>"}, std::nullopt},
      {"Escape in a cell not typed into", {"T1", "<Tab>", "Unit 1", "<Tab>", "<Esc>"},
       std::nullopt},
      {"Escape after Enter", {"T1", "<Enter>", "Unit 1", "<Enter>", "<Esc>"}, std::nullopt},
      // The refused cell is current again, with no editor open.
      {"Escape after a refused cell",
       {"T1", "<Tab>", "Unit 1", "<Tab>", "abc", "<Enter>", "<Esc>"}, std::nullopt,
       "'abc' is not a valid number."},
      {"left by a click, then Escape there",
       {"T1", "<Tab>", "Unit 1", "<Click Smith>", "<Esc>"}, Added{"T1", "Unit 1", 0, 0, 0, ""}},
      {"left by Up, back by Down, then Escape",
       {"T1", "<Tab>", "Unit 1", "<Up>", "<Down>", "<Esc>"},
       Added{"T1", "Unit 1", 0, 0, 0, ""}},
      {"Tab past the last cell, then Escape",
       {"T1", "<Tab>", "Unit 1", "<Tab>", "<Tab>", "<Tab>", "<Tab>", "<Tab>", "<Tab>", "<Tab>",
        "<Tab>", "<Tab>", "<Tab>", "<Tab>", "Office", "<Tab>", "<Esc>"},
       Added{"T1", "Unit 1", 0, 0, 0, "Office"}},
      {"the last cell confirmed by Enter, then Escape",
       {"<Click Captype>", "Office", "<Enter>", "<Esc>"}, Added{"", "", 0, 0, 0, "Office"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_fixture = m_sandbox.Path(QStringLiteral("home/case%1.val").arg(&c - cases));
    MakeFixture(m_fixture);
    TProjectForm* window = Open(m_fixture);
    ASSERT_NE(window, nullptr);
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& form = static_cast<TTenantScheduleForm&>(d);
      TTenantScheduleModel* m = form.Model();
      QTableView* view = form.View();
      // The rows come and go as a model's must (the new-item row below the
      // row begun in it).
      QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::Fatal);
      form.show();
      form.activateWindow();
      SettleEvents();
      const int smith = RowOf(m, "Smith");
      const int newRow = m->rowCount() - 1;
      const auto click = [&](int row, int column) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(m->index(row, column)).center());
      };
      click(newRow, Col::Number);
      SettleEvents();
      for (const char* step : c.steps) {
        SCOPED_TRACE(step);
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return ADD_FAILURE() << "nothing has the focus", d.result();
        const QString s = QLatin1String(step);
        if (s == "<Tab>")
          QTest::keyClick(focus, Qt::Key_Tab);
        else if (s == "<Enter>")
          QTest::keyClick(focus, Qt::Key_Return);
        else if (s == "<Esc>")
          QTest::keyClick(focus, Qt::Key_Escape);
        else if (s == "<Up>")
          QTest::keyClick(focus, Qt::Key_Up);
        else if (s == "<Down>")
          QTest::keyClick(focus, Qt::Key_Down);
        else if (s == "<Click Smith>")
          click(smith, Col::Name);
        else if (s == "<Click Captype>")
          click(newRow, Col::Captype);
        else
          QTest::keyClicks(focus, s);
        SettleEvents();
        EXPECT_TRUE(form.isVisible());
      }
      // Smith, the tenant added, and the new-item row.
      EXPECT_EQ(m->rowCount(), c.added ? 3 : 2);
      EXPECT_EQ(m->data(m->index(m->rowCount() - 1, Col::Name), Qt::DisplayRole).toString(),
                "Click here to add a new tenant");
      form.findChild<QAction*>("Close")->trigger();
      return d.result();
    });
    window->ShowTenantSchedule();
    EXPECT_TRUE(m_prompt.dialogs.empty());
    EXPECT_EQ(m_prompt.MessageTexts(),
              c.warning ? QStringList{QLatin1String(c.warning)} : QStringList());
    m_prompt.messages.clear();

    // The document's tenants, and the file saved and opened again.
    for (TProjectForm* form : {window, SaveAndReopen(window)}) {
      ASSERT_NE(form, nullptr);
      PDataSet* t = form->GetKelvo().TenantTable();
      ASSERT_EQ(t->RecordCount(), c.added ? 2 : 1);
      t->First();
      if (fieldio::Text(t, "Name") == "Smith") t->Next();
      if (c.added) {
        EXPECT_EQ(fieldio::Text(t, "Number"), c.added->number);
        EXPECT_EQ(fieldio::Text(t, "Name"), c.added->name);
        EXPECT_EQ(fieldio::Float(t, "Area1"), c.added->area);
        EXPECT_EQ(fieldio::Float(t, "CurrentRent"), c.added->currentRent);
        EXPECT_EQ(fieldio::Float(t, "TotERV"), c.added->erv);
        EXPECT_EQ(fieldio::Text(t, "ActionName1"), c.added->captype);
        EXPECT_EQ(fieldio::Int(t, "Frequency"), 5);  // the default review frequency
        EXPECT_EQ(fieldio::Float(t, "Gearing"), 100);
      }
      ASSERT_NE(TKelvo::FindRecordByName(t, "Smith"), nullptr);
      EXPECT_EQ(fieldio::Text(t, "Number"), "12");
    }
    m_main->FindProjectForm(m_fixture)->close();
    SettleEvents();
  }
}

TEST_F(TenantSchedule, SortsByNumberWhenTheOptionSaysSo) {
  TKelvo k;
  k.NewFromTemplate(QString());
  AddFixtureRecord(k.TenantTable(), "A",
                   [](PDataSet* t) { t->FieldByName("Number")->SetAsString("3"); });
  AddFixtureRecord(k.TenantTable(), "B",
                   [](PDataSet* t) { t->FieldByName("Number")->SetAsString("10"); });
  AddFixtureRecord(k.TenantTable(), "C",
                   [](PDataSet* t) { t->FieldByName("Number")->SetAsString("2"); });
  Defaults()->SetTenantSortMethod(1);
  TTenantData data;
  data.Load(k);
  QStringList numbers;
  for (const TTenantRow& r : data.Rows()) numbers << r.number;
  EXPECT_EQ(numbers, QStringList({"10", "2", "3"}));  // as text
  Defaults()->SetTenantSortMethod(0);
  data.Load(k);
  EXPECT_EQ(data.Rows()[0].name, "A");
}

}  // namespace
