// The property, capitalisation type, cost and lease editors opened from the
// document window's tree: a change survives OK, save and reopen; Cancel
// changes nothing; the editors' own rules.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>

#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "EditorFixture.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "LeaseFrm.h"
#include "PropFrm.h"
#include "RecordSchema.h"

namespace {

// Drives the property, capitalisation type, cost and lease editors and checks what reaches the
// tables. Some tests open the fixture document, select a tree node and call PopupEditClick, with
// the dialog's actions queued in m_prompt beforehand. Others fill a TKelvo from the template and
// call LoadRecord and SaveRecord on a form directly, which reaches single rules without a document
// window. The OK and Cancel tests share the kEdits table, and TableOf turns a case's group into
// the table to inspect, falling back to the property table for "" or an unknown name.
PDataSet* TableOf(TKelvo& k, const QString& group) {
  if (group == "Capitalisation Types") return k.CaptypeTable();
  if (group == "Costs") return k.CostTable();
  if (group == "Leases") return k.LeaseTable();
  return k.PropertyTable();
}

// One edit, usable by both the OK and the Cancel test: `change` only types into the open dialog
// and must not close it, because each test decides how the dialog ends.
struct EditCase {
  const char* group;  // "" for the property
  const char* record;
  std::function<void(QDialog&)> change;
  const char* field;  // field that must hold `expected` after reopening
  const char* expected;
};

// `expected` is the stored text, not the typed text: 8.25 comes back as "8.250". Widget and field
// names may differ too, as with the Town box, which is stored in Address3. A new case should
// change a single field, or the difference count in the OK test fails.
const EditCase kEdits[] = {
    {"", "", [](QDialog& d) { Type(Find<QLineEdit>(d, "Town"), "Leeds"); }, "Address3", "Leeds"},
    {"", "", [](QDialog& d) { Type(Find<QLineEdit>(d, "ValuationDate"), "31/03/2025"); },
     "ValuationDate", "31/03/2025"},
    {"Capitalisation Types", "Retail",
     [](QDialog& d) { Type(Find<QLineEdit>(d, "Excess"), "8.25"); }, "ExcessRate", "8.250"},
    {"Costs", "Insurance", [](QDialog& d) { Type(Find<QLineEdit>(d, "Rate"), "4.5"); },
     "DiscountRate", "4.500"},
    {"Leases", "Head Lease",
     [](QDialog& d) { Type(Find<QLineEdit>(d, "Freeholder"), "Crown Estate"); }, "Freeholder",
     "Crown Estate"},
};

class RecordEditors : public EditorTest {};

// For each case, reads the record, edits it through the tree and OK, saves, reopens, then compares
// the reopened record with the first reading.
TEST_F(RecordEditors, AChangeSurvivesOkSaveAndReopenAndTouchesNothingElse) {
  for (const EditCase& c : kEdits) {
    SCOPED_TRACE(c.field);
    TProjectForm* form = Open(m_fixture);
    ASSERT_NE(form, nullptr);
    PDataSet* table = TableOf(form->GetKelvo(), c.group);
    TRecordValues before;
    // Property cases have an empty group, so `before` stays empty for them and the whole-record
    // comparison below is skipped; only their named field is checked.
    if (*c.group) {
      TKelvo::FindRecordByName(table, c.record);
      // Reads the record the table stands on, so the search by name has to come first.
      before.Read(table, table == form->GetKelvo().CaptypeTable() ? "Captype"
                         : table == form->GetKelvo().CostTable()  ? "Cost"
                                                                  : "Lease");
    }
    form->Tree()->setCurrentItem(Node(form, c.group, c.record));
    // Queued before the click because the dialog opens and closes inside PopupEditClick.
    m_prompt.dialogs.push_back(ChangeAndOk(c.change));
    form->PopupEditClick();
    EXPECT_TRUE(form->IsModified());
    TProjectForm* back = SaveAndReopen(form);
    ASSERT_NE(back, nullptr);
    // The reopened window has its own TKelvo, so the table is looked up again rather than reusing
    // `table` from the first window.
    PDataSet* t = TableOf(back->GetKelvo(), c.group);
    if (*c.group)
      ASSERT_NE(TKelvo::FindRecordByName(t, c.record), nullptr);
    else
      t->First();
    EXPECT_EQ(QString::fromLatin1(t->FieldByName(c.field)->AsString()), QLatin1String(c.expected));
    if (*c.group) {
      TRecordValues after;
      after.Read(t, before.Values().empty() ? ""
                                            : (t == back->GetKelvo().CaptypeTable() ? "Captype"
                                               : t == back->GetKelvo().CostTable()  ? "Cost"
                                                                                    : "Lease"));
      const QStringList diff = TRecordValues::Differences(before, after);
      // One difference is the typed field itself; a second would mean that OK also rewrote a field
      // nobody touched.
      EXPECT_EQ(diff.size(), 1) << diff.join('\n').toStdString();
    }
    back->close();
    QCoreApplication::processEvents();
    // processEvents() alone may leave deferred deletions pending, so they are sent explicitly and
    // the closed window is gone before the next case opens the document.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Checked once after the loop, so a message raised by any of the cases fails here.
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty())
      << m_prompt.MessageTexts().join('\n').toStdString();
}

TEST_F(RecordEditors, CancelChangesNothing) {
  for (const EditCase& c : kEdits) {
    SCOPED_TRACE(c.field);
    TProjectForm* form = Open(m_fixture);
    ASSERT_NE(form, nullptr);
    PDataSet* table = TableOf(form->GetKelvo(), c.group);
    if (*c.group)
      TKelvo::FindRecordByName(table, c.record);
    else
      table->First();
    const QByteArray before = table->FieldByName(c.field)->AsString();
    form->Tree()->setCurrentItem(Node(form, c.group, c.record));
    // The change is really typed before the dialog is rejected, so that Cancel has something to
    // discard.
    m_prompt.dialogs.push_back([&c](QDialog& d) {
      c.change(d);
      d.reject();
      return d.result();
    });
    form->PopupEditClick();
    EXPECT_FALSE(form->IsModified());
    // Positions the table again before reading, so the comparison does not depend on where the
    // dialog left it.
    if (*c.group)
      TKelvo::FindRecordByName(table, c.record);
    else
      table->First();
    EXPECT_EQ(QByteArray(table->FieldByName(c.field)->AsString()), before);
    form->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A figure shown rounded is written back exactly when its box was not typed in.
TEST_F(RecordEditors, UntouchedFiguresKeepTheirDecimals) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(Node(form, "Costs", "Insurance"));
  // The callback only checks the shown text and types nothing, so OK is pressed with the Amount
  // box untouched.
  m_prompt.dialogs.push_back(ChangeAndOk(
      [](QDialog& d) { EXPECT_EQ(Find<QLineEdit>(d, "Amount")->text(), "1,500.250"); }));
  form->PopupEditClick();
  PDataSet* t = form->GetKelvo().CostTable();
  TKelvo::FindRecordByName(t, "Insurance");
  // An exact comparison is sound here, as 1500.25 has an exact binary representation.
  EXPECT_EQ(t->FieldByName("Amount")->AsFloat(), 1500.25);
}

TEST_F(RecordEditors, PropertyCurrencyAndDatabaseLayout) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  struct {
    const char* stored;
    const char* shown;
    const char* saved;
  } cases[] = {
      {"", "GBP (Pound Sterling)", "GBP"}, {"EUR", "EUR (Euro)", "EUR"}, {"CHF", "CHF", "CHF"}};
  // An empty currency shows as sterling and is saved as GBP, so saving fills in the default. CHF
  // shows as its bare code, without a description, and must still be saved unchanged.
  for (const auto& c : cases) {
    p->Edit();
    p->FieldByName("Currency")->SetAsString(c.stored);
    p->Post();
    TPropertyForm form(&k, nullptr);
    form.LoadRecord(p, p->GetRecord());
    EXPECT_EQ(Find<QComboBox>(form, "Currency")->currentText(), QLatin1String(c.shown));
    form.SaveRecord(p, p->GetRecord());
    EXPECT_EQ(fieldio::Text(p, "Currency"), QLatin1String(c.saved));
  }
  // An emptied valuation date stores 0.
  TPropertyForm form(&k, nullptr);
  form.LoadRecord(p, p->GetRecord());
  Type(Find<QLineEdit>(form, "ValuationDate"), "");
  form.SaveRecord(p, p->GetRecord());
  EXPECT_EQ(p->FieldByName("ValuationDate")->AsDate(), 0);
  // A database valuation hides the name, number, address and portfolio.
  form.ShowFileFields(false);
  // Before the window is shown, isVisible() is false for all its widgets, so without this call the
  // hidden checks would pass for nothing and the ValuationDate check would fail.
  form.show();
  EXPECT_FALSE(Find<QLineEdit>(form, "Name")->isVisible());
  EXPECT_FALSE(Find<QWidget>(form, "AddressPanel")->isVisible());
  EXPECT_FALSE(form.Pages()->isTabVisible(1));
  EXPECT_TRUE(Find<QLineEdit>(form, "ValuationDate")->isVisible());
}

// A date becomes the one to fall back to when its box is left. The second date is typed without
// leaving the box, so accept() itself has to find that 31 February does not exist, warn once and
// put 01/04/2024 back.
TEST_F(RecordEditors, InvalidDateWarnsAndKeepsTheFormerDate) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TCostForm form(&k, nullptr);
  auto* start = Find<TDateEdit>(form, "StartDate");
  Type(start, "01/04/2024");
  Leave(start);
  Type(start, "31/02/2024");
  form.accept();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Invalid date."}));
  EXPECT_EQ(start->text(), "01/04/2024");
  // The refused date keeps the dialog open, as a bad number does.
  EXPECT_EQ(form.result(), QDialog::Rejected);
  // A number that cannot be read keeps the dialog open.
  TCostForm again(&k, nullptr);
  Type(Find<QLineEdit>(again, "Amount"), "12x");
  again.accept();
  EXPECT_EQ(again.result(), QDialog::Rejected);
  // Looks at the last message only, since the date warning from the first form is still in the
  // list.
  EXPECT_EQ(m_prompt.MessageTexts().back(), "'12x' is not a valid number.");
}

TEST_F(RecordEditors, CaptypeLinkListsFollowTheTypeAndRatesDefault) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  TCaptypeForm editor(&form->GetKelvo(), nullptr);
  auto* link = Find<QComboBox>(editor, "LinkTo");
  auto* type = Find<QWidget>(editor, "CapType");
  // Buttons are taken by their order among the children, so reordering them in the form changes
  // what an index selects. click() is used because setChecked() would not emit clicked().
  auto click = [&](int i) { type->findChildren<QRadioButton*>()[i]->click(); };
  click(1);
  // Two entries are "(none)" and the fixture's single lease; another lease in the fixture would
  // change the count.
  ASSERT_EQ(link->count(), 2);
  EXPECT_EQ(link->itemText(0), "(none)");
  EXPECT_EQ(link->itemText(1), "Head Lease");
  click(2);
  EXPECT_EQ(link->itemText(1), "Insurance");
  click(0);
  EXPECT_EQ(link->count(), 0);
  // Leaving Current copies it into Reversionary only while that is 0.
  auto* current = Find<TNumberEdit>(editor, "Current");
  auto* reversionary = Find<TNumberEdit>(editor, "Reversionary");
  // Reversionary starts at 0, so leaving Current with 6.5 fills it. By the time 7 is left it holds
  // 6.5, and the second copy must not happen.
  Type(current, "6.5");
  Leave(current);
  EXPECT_EQ(reversionary->text(), "6.500%");
  Type(current, "7");
  Leave(current);
  EXPECT_EQ(reversionary->Value(), 6.5);
}

TEST_F(RecordEditors, CostLoanFlagsAndFormats) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* t = k.CostTable();
  AddFixtureRecord(t, "Loan");
  TCostForm form(&k, nullptr);
  form.LoadRecord(t, t->GetRecord());
  Find<QRadioButton>(form, "btnLoan")->click();
  Find<QCheckBox>(form, "LoanPercentage")->click();
  Find<QCheckBox>(form, "Inflation")->setChecked(true);
  form.SaveRecord(t, t->GetRecord());
  EXPECT_EQ(fieldio::Int(t, "Type"), 4);
  // Both boxes ticked give 3. LoanPercentage accounts for 2, as the reload with Flags 2 shows
  // below, and Inflation for the other 1.
  EXPECT_EQ(fieldio::Int(t, "Flags"), 3);
  EXPECT_FALSE(Find<QLineEdit>(form, "FutureValue")->isEnabled());
  EXPECT_EQ(Find<QLineEdit>(form, "Amount")->text(), "0.000%");
  // Flags 2 on an annual amount: the amount shows as a percentage.
  t->Edit();
  t->FieldByName("Type")->SetAsInteger(0);
  t->FieldByName("Flags")->SetAsInteger(2);
  t->FieldByName("Amount")->SetAsFloat(12.5);
  // An action naming no existing type must come back from a load and save as it was, not blanked
  // because the form cannot match it.
  t->FieldByName("Action")->SetAsString("Not A Type");
  t->Post();
  TCostForm again(&k, nullptr);
  again.LoadRecord(t, t->GetRecord());
  EXPECT_TRUE(Find<QCheckBox>(again, "LoanPercentage")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(again, "Amount")->text(), "12.500%");
  again.SaveRecord(t, t->GetRecord());
  EXPECT_EQ(fieldio::Text(t, "Action"), "Not A Type");
}

TEST_F(RecordEditors, LeaseHeadRentControlsAndRowOperations) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TLeaseForm form(&k, nullptr);
  form.InitNewRecord();
  EXPECT_TRUE(Find<QCheckBox>(form, "Leasehold")->isChecked());
  EXPECT_FALSE(form.ProfileView()->isEnabled());
  Find<QWidget>(form, "HeadRentType")->findChildren<QRadioButton*>()[4]->click();
  EXPECT_TRUE(form.ProfileView()->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>(form, "AnnualEquity")->isEnabled());

  TGridModel* grid = form.Profile();
  // Row r holds r + 1, so a value tells which row it started in: "4" began in row 3.
  for (int r = 0; r < TLeaseForm::kSteps; ++r) grid->SetText(r, 1, QString::number(r + 1));
  // Later rows move up by one: row 2 now shows "4", row 9 shows "11", and the last row becomes
  // blank.
  grid->DeleteRow(2);  // row 3
  EXPECT_EQ(grid->Text(2, 1), "4");
  EXPECT_EQ(grid->Text(9, 1), "11");
  EXPECT_EQ(grid->Text(10, 1), "");
  // Later rows move down again and the blank last row drops off the end, so the row count stays
  // fixed and "11" is back in row 10.
  grid->InsertRow(2);
  EXPECT_EQ(grid->Text(2, 1), "");
  EXPECT_EQ(grid->Text(3, 1), "4");
  EXPECT_EQ(grid->Text(10, 1), "11");

  // Dates and amounts of the steps go back as text.
  PDataSet* t = k.LeaseTable();
  AddFixtureRecord(t, "Ground");
  // Grid rows count from 0 and the fields from 1: row 0 goes to HeadDate1, stored as the number
  // 20301225, and row 3 goes to HeadRent4.
  grid->SetText(0, 0, "25/12/2030");
  form.SaveRecord(t, t->GetRecord());
  EXPECT_EQ(t->FieldByName("HeadDate1")->AsDate(), 20301225);
  EXPECT_EQ(fieldio::Int(t, "HeadRentType"), 4);
  EXPECT_EQ(fieldio::Text(t, "HeadRent4"), "4");
}

// An editor that fails while it is filled from the record being copied.
class TFailingForm final : public TTreeForm {
 public:
  using TTreeForm::TTreeForm;
  void LoadFields(PDataSet*) override { throw std::runtime_error("cannot read"); }
  void SaveFields(PDataSet*) override { throw std::runtime_error("cannot write"); }
  // Does nothing, so that the only failures come from loading and saving the fields.
  void SetName(const QString&) override {}
  void InitNewRecord() override {}
};

// Both calls must pass the exception on to the caller, yet leave the table in state 0 and without
// a half-made record, so the count stays at 1.
TEST_F(RecordEditors, AFailedCopyOrSaveLeavesTheTableInBrowseState) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  PDataSet* t = form->GetKelvo().CostTable();
  void* source = TKelvo::FindRecordByName(t, "Insurance");
  TFailingForm editor(&form->GetKelvo(), nullptr);
  EXPECT_THROW(form->AddRecord(t, editor, source, QString()), std::runtime_error);
  EXPECT_EQ(t->GetState(), 0);
  EXPECT_THROW(editor.SaveRecord(t, source), std::runtime_error);
  EXPECT_EQ(t->GetState(), 0);
  EXPECT_EQ(t->RecordCount(), 1);
  // The table works on: a copy through the real editor succeeds.
  form->Tree()->setCurrentItem(Node(form, "Costs", "Insurance"));
  // The copy is given a name of its own, so two costs can be told apart afterwards.
  m_prompt.dialogs.push_back(
      ChangeAndOk([](QDialog& d) { Type(Find<QLineEdit>(d, "Name"), "Repairs"); }));
  form->CopySelected();
  EXPECT_EQ(t->RecordCount(), 2);
}

// Writes pictures for viewing and compares nothing; apart from opening the document it has no
// checks.
TEST_F(RecordEditors, Screenshots) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  // GetRecord() below hands over the current record, so the table is first put on one.
  k.PropertyTable()->First();
  TPropertyForm property(&k, nullptr);
  property.LoadRecord(k.PropertyTable(), k.PropertyTable()->GetRecord());
  for (int i = 0; i < property.Pages()->count(); ++i) {
    // A tab widget displays only its current page, so each page is selected before its picture is
    // taken; the index ends the name, as in property_0.
    property.Pages()->setCurrentIndex(i);
    Screenshot(&property, QStringLiteral("property_%1").arg(i));
  }
  TCaptypeForm captype(&k, nullptr);
  captype.LoadRecord(k.CaptypeTable(), TKelvo::FindRecordByName(k.CaptypeTable(), "Retail"));
  for (int i = 0; i < captype.Pages()->count(); ++i) {
    captype.Pages()->setCurrentIndex(i);
    Screenshot(&captype, QStringLiteral("captype_%1").arg(i));
  }
  TCostForm cost(&k, nullptr);
  cost.LoadRecord(k.CostTable(), TKelvo::FindRecordByName(k.CostTable(), "Insurance"));
  Screenshot(&cost, QStringLiteral("cost"));
  TLeaseForm lease(&k, nullptr);
  lease.LoadRecord(k.LeaseTable(), TKelvo::FindRecordByName(k.LeaseTable(), "Head Lease"));
  for (int i = 0; i < lease.Pages()->count(); ++i) {
    lease.Pages()->setCurrentIndex(i);
    Screenshot(&lease, QStringLiteral("lease_%1").arg(i));
  }
}

}  // namespace
