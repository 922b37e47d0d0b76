// The property browser over a fixture database, driven as a user drives it:
// the filter and its value typed, headers clicked, rows chosen, the find
// dialog filled in, the edit panel typed into, with every prompt scripted.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include "../../editors/tests/EditorFixture.h"
#include "DBBrowserFixture.h"
#include "DBCreateFrm.h"
#include "DBDialogFrm.h"
#include "DBFindFrm.h"
#include "DBSaveAsDialogFrm.h"
#include "ProjFrm.h"

namespace {

using dbtest::ClickRow;
using dbtest::GridColumn;
using dbtest::TypeInto;

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.OpenNew();
    dbtest::AddFixture(*c.data);
    MakeForm();
  }
  void MakeForm() {
    form = std::make_unique<TDBDialogForm>(*c.data);
    form->RefreshAll();
    form->show();
    QCoreApplication::processEvents();
  }
  void ChooseFilter(const QString& column) {
    // Arrow keys, as the user steps through the list.
    const int target = form->Filter->findText(column);
    ASSERT_GE(target, 0);
    while (form->Filter->currentIndex() != target)
      QTest::keyClick(form->Filter,
                      form->Filter->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
  }
  void FilterValue(const QString& value) {
    TypeInto(form->FilterValue->lineEdit(), value);
    QTest::keyClick(form->FilterValue->lineEdit(), Qt::Key_Return);
  }
  QStringList Names() const { return GridColumn(form->tvProperties); }
  QString Current(const char* field) { return db::Text(form->qryProperty, field); }
  void ClickHeader(int section, Qt::KeyboardModifiers modifiers = {}) {
    QHeaderView* h = form->tvProperties->horizontalHeader();
    QTest::mouseClick(
        h->viewport(), Qt::LeftButton, modifiers,
        QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
  }
  void SelectProperty(const QString& name) {
    const int row = Names().indexOf(name);
    ASSERT_GE(row, 0) << name.toStdString();
    ClickRow(form->tvProperties, row);
    ASSERT_EQ(Current("Name"), name);
  }
  // Runs Find through the toolbar with the texts typed into the dialog.
  void FindThroughDialog(const QString& name, const QString& number) {
    prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBFindForm&>(d);
      QTest::keyClicks(f.FindName(), name);
      QTest::keyClicks(f.FindNumber(), number);
      QTest::mouseClick(f.btnOK, Qt::LeftButton);
      return d.result();
    });
    QTest::mouseClick(form->ToolBar->widgetForAction(form->Find), Qt::LeftButton);
  }
  QWidget* Edit(const char* field) {
    if (QLineEdit* e = form->Edits.value(field)) return e;
    return form->Lookups.value(field)->lineEdit();
  }
  // A text typed into a field of the edit panel on `page` that Apply
  // refuses with `message`.
  struct Refused {
    const char* field;
    int page;
    QString typed, message;
  };
  // Nothing is written, and the typing stays in the panel, on its page,
  // with the focus, to be mended; Cancel then.
  void ExpectApplyRefused(const Refused& r) {
    const auto& [field, page, typed, message] = r;
    SCOPED_TRACE(field);
    QTest::mouseClick(form->btnEdit, Qt::LeftButton);
    ASSERT_EQ(form->btnEdit->text(), "Cancel");
    form->Pages->setCurrentIndex(page);
    TypeInto(Edit(field), typed);
    form->Pages->setCurrentIndex(3);
    prompt.messages.clear();
    prompt.answers.push_back(Answer::Yes);
    QTest::mouseClick(form->btnApply, Qt::LeftButton);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{message});
    EXPECT_EQ(form->Pages->currentIndex(), page);
    EXPECT_EQ(form->focusWidget(), form->findChild<QWidget*>(field));
    EXPECT_EQ(static_cast<QLineEdit*>(Edit(field))->text(), typed);
    EXPECT_TRUE(Edit(field)->isEnabled());
    TPropertyData& p = c.data->PropertyData();
    ASSERT_TRUE(p.Table.Locate("ID", {int64_t(form->qryProperty.FieldByName("ID").AsInteger())}, 0));
    EXPECT_EQ(db::Text(p.Table, field), db::Text(form->qryProperty, field));
    EXPECT_NE(db::Text(p.Table, field), typed);
    QTest::mouseClick(form->btnEdit, Qt::LeftButton);  // Cancel
  }

  ScriptedPrompter prompt;
  dbtest::Connection c;
  std::unique_ptr<TDBDialogForm> form;
};

TEST_F(BrowserTest, FilterByEachColumnMatchesTheTypedPrefixLiterallyInAnyCase) {
  QAbstractItemModelTester tester(form->tvProperties->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Name ascending at first; the engine orders texts ignoring letter case.
  const QStringList all = {"50% Arcade", "500 Court", "A_B Wharf",      "AxB Wharf",
                           "Mill House", "mill lane", "O'Brien's Yard", "Quay"};
  EXPECT_EQ(Names(), all);
  EXPECT_FALSE(form->FilterValue->isEnabled());
  struct Case {
    QString column, value;
    QStringList names;
  };
  const std::vector<Case> cases = {
      {"Name", "mill", {"Mill House", "mill lane"}},
      {"Name", "", all},  // an empty value lists all
      {"Name", "a_b", {"A_B Wharf"}},
      {"Name", "50%", {"50% Arcade"}},
      {"Name", "o'b", {"O'Brien's Yard"}},
      {"Name", "house", {}},
      {"Number", "m-1", {"Mill House"}},
      {"Number", "a_", {"50% Arcade"}},
      {"Portfolio", "NORTH", {"Mill House", "mill lane"}},
      {"Portfolio", "50%", {"50% Arcade"}},
      {"Portfolio", " o'b", {"O'Brien's Yard"}},  // stored with its blanks
      {"Region", "york", {"50% Arcade", "Mill House"}},
      {"Sector", "ind", {"A_B Wharf", "AxB Wharf"}},
      {"Fund", "GAM", {"500 Court", "AxB Wharf"}},
  };
  for (const Case& k : cases) {
    ChooseFilter(k.column);
    FilterValue(k.value);
    EXPECT_EQ(Names(), k.names) << k.column.toStdString() << " '" << k.value.toStdString() << "'";
  }
  // A list column offers its values, trimmed, without the empty one; typing
  // alone does not refresh; "(All)" empties and disables the value.
  ChooseFilter("Portfolio");
  QStringList offered;
  for (int i = 0; i < form->FilterValue->count(); ++i) offered << form->FilterValue->itemText(i);
  offered.sort();
  EXPECT_EQ(offered, QStringList({"50% Trust", "500 Club", "A_B Holdings", "AxB Holdings",
                                  "North Estates", "O'Brien Estates", "north shore"}));
  EXPECT_EQ(Names(), all);
  TypeInto(form->FilterValue->lineEdit(), "north");
  EXPECT_EQ(Names(), all);
  QTest::keyClick(form->FilterValue->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Names().size(), 2);
  ChooseFilter("(All)");
  EXPECT_FALSE(form->FilterValue->isEnabled());
  EXPECT_TRUE(form->FilterValue->currentText().isEmpty());
  EXPECT_EQ(Names(), all);
}

TEST_F(BrowserTest, HeadersSortByNumberDescendingThenName) {
  ClickHeader(1);  // Number alone
  EXPECT_EQ(form->Sort(), (std::vector<kquery::PropertyListQuery::SortColumn>{{"Number", false}}));
  ClickHeader(1);                     // again: descending
  ClickHeader(0, Qt::ShiftModifier);  // Name added
  EXPECT_EQ(form->Sort(), (std::vector<kquery::PropertyListQuery::SortColumn>{{"Number", true},
                                                                              {"Name", false}}));
  EXPECT_TRUE(
      QString::fromStdString(form->qryProperty.SQL()).endsWith("ORDER BY Number DESC, Name"));
  // By hand: "M-2" > "M-10" > "D-1" > "C-9" > "B-7" (twice, by name) > "A21" > "A_1" (the engine's
  // text order puts punctuation before digits and letters).
  EXPECT_EQ(Names(), QStringList({"mill lane", "Mill House", "Quay", "O'Brien's Yard", "A_B Wharf",
                                  "AxB Wharf", "500 Court", "50% Arcade"}));
  // The filter keeps the sort, and the current property stays current.
  SelectProperty("AxB Wharf");
  ChooseFilter("Number");
  FilterValue("b");
  EXPECT_EQ(Names(), QStringList({"A_B Wharf", "AxB Wharf"}));
  EXPECT_EQ(Current("Name"), "AxB Wharf");
  ClickHeader(0);  // Name alone again
  EXPECT_EQ(form->Sort(), (std::vector<kquery::PropertyListQuery::SortColumn>{{"Name", false}}));
}

TEST_F(BrowserTest, FindPlainAndDollarForms) {
  struct Case {
    QString name, number;
    QString found;    // the current property afterwards
    QString message;  // empty: none
  };
  const std::vector<Case> cases = {
      {"o'b", "", "O'Brien's Yard", ""},
      {"MILL", "", "Mill House", ""},   // the first listed name starting with it
      {"$wharf", "", "A_B Wharf", ""},  // the first in the table holding it
      {"$_", "", "A_B Wharf", ""},      // "_" is itself, not any character
      {"$0%", "", "50% Arcade", ""},
      {" ", "  m-2 ", "mill lane", ""},  // a blank name is no name; the number is trimmed
      {"zzz", "", "50% Arcade", "Not found."},
      {"$zzz", "", "50% Arcade", "Not found."},
      {"", "", "50% Arcade", "Nothing specified to find."},
  };
  for (const Case& k : cases) {
    form->qryProperty.First();
    prompt.messages.clear();
    FindThroughDialog(k.name, k.number);
    EXPECT_EQ(Current("Name"), k.found) << k.name.toStdString();
    EXPECT_EQ(prompt.MessageTexts(), k.message.isEmpty() ? QStringList() : QStringList({k.message}))
        << k.name.toStdString();
  }
  // Typing into the grid finds by name too.
  form->tvProperties->setFocus();
  QTest::keyClicks(form->tvProperties, "MILL L");
  EXPECT_EQ(Current("Name"), "mill lane");
  // A property the filter hides is not found by either form.
  ChooseFilter("Name");
  FilterValue("mill");
  prompt.messages.clear();
  FindThroughDialog("$wharf", "");
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Not found."}));
  // Ctrl+F opens the dialog too.
  QApplication::setActiveWindow(form.get());
  prompt.dialogs.push_back([](QDialog& d) { return int(QDialog::Rejected); });
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(prompt.dialogTitles.last(), "Find");
  EXPECT_TRUE(prompt.dialogs.empty());
}

TEST_F(BrowserTest, ApplyChecksNameAndNumberAndOffersANewLookupValueAtOnce) {
  TPropertyData& p = c.data->PropertyData();
  SelectProperty("mill lane");
  EXPECT_FALSE(form->Apply->isEnabled());
  EXPECT_FALSE(Edit("Name")->isEnabled());
  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  EXPECT_EQ(form->btnEdit->text(), "Cancel");
  EXPECT_TRUE(Edit("Name")->isEnabled());

  struct Case {
    QString name, number, message;
  };
  const std::vector<Case> refused = {
      {"Mill House", "M-2", "Property with that name already exists."},
      {"mill lane", "C-9", "Property with that number already exists."},
      {"   ", "M-2", "Name must be specified."},
  };
  for (const Case& k : refused) {
    prompt.messages.clear();
    TypeInto(Edit("Name"), k.name);
    TypeInto(Edit("Number"), k.number);
    EXPECT_TRUE(form->Apply->isEnabled());
    prompt.answers.push_back(Answer::Yes);
    QTest::mouseClick(form->btnApply, Qt::LeftButton);
    EXPECT_EQ(prompt.MessageTexts(), QStringList({k.message})) << k.name.toStdString();
    // Nothing stored; the row's values back in the panel, editing still on.
    EXPECT_EQ(static_cast<QLineEdit*>(Edit("Name"))->text(), "mill lane");
    EXPECT_EQ(static_cast<QLineEdit*>(Edit("Number"))->text(), "M-2");
    EXPECT_TRUE(Edit("Name")->isEnabled());
    ASSERT_TRUE(p.Table.Locate("Name", {std::string("mill lane")}, 0));
    EXPECT_EQ(db::Text(p.Table, "Number"), "M-2");
  }

  // Blanks around the own name pass and are kept; a new portfolio joins its
  // list at once; a No to the question changes nothing.
  TypeInto(Edit("Name"), " mill lane ");
  form->Pages->setCurrentIndex(1);
  TypeInto(Edit("Portfolio"), "Harbour Trust");
  prompt.answers.push_back(Answer::No);
  QTest::mouseClick(form->btnApply, Qt::LeftButton);
  EXPECT_TRUE(form->Apply->isEnabled());
  prompt.messages.clear();
  prompt.answers.push_back(Answer::Yes);
  QTest::mouseClick(form->btnApply, Qt::LeftButton);
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
  EXPECT_FALSE(Edit("Name")->isEnabled());
  EXPECT_EQ(form->btnEdit->text(), "Edit");
  ASSERT_TRUE(p.Table.Locate("ID", {int64_t(2)}, 0));
  EXPECT_EQ(db::Text(p.Table, "Name"), " mill lane ");
  EXPECT_EQ(db::Text(p.Table, "Portfolio"), "Harbour Trust");
  EXPECT_EQ(Current("Name"), " mill lane ");
  QStringList offered;
  for (int i = 0; i < form->Lookups["Portfolio"]->count(); ++i)
    offered << form->Lookups["Portfolio"]->itemText(i);
  EXPECT_EQ(offered, QStringList({"Harbour Trust"}));

  // Cancel drops a pending edit; moving to another property ends editing.
  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  TypeInto(Edit("Address1"), "1 Dock Road");
  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  EXPECT_TRUE(static_cast<QLineEdit*>(Edit("Address1"))->text().isEmpty());
  EXPECT_FALSE(form->Apply->isEnabled());
  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  SelectProperty("Quay");
  EXPECT_FALSE(Edit("Name")->isEnabled());
  EXPECT_EQ(static_cast<QLineEdit*>(Edit("Name"))->text(), "Quay");
}

// A text the database's code page cannot hold is refused with the
// characters named, before anything is written; the typing stays in the
// panel, on its page, to be mended. Texts of the code page go in whole.
TEST_F(BrowserTest, ApplyRefusesCharactersTheCodePageCannotHold) {
  TPropertyData& p = c.data->PropertyData();
  SelectProperty("mill lane");
  const std::vector<Refused> refused = {
      {"Name", 0, QString::fromUtf8("\u0141\u00f3d\u017a Plaza"),
       QString::fromUtf8("Name holds characters the database cannot store: \u0141 (U+0141), \u017a (U+017A).")},
      {"Address3", 0, QString::fromUtf8("Gda\u0144sk"),
       QString::fromUtf8("Town holds characters the database cannot store: \u0144 (U+0144).")},
      {"Portfolio", 1, QString::fromUtf8("Fund \u2603"),
       QString::fromUtf8("Portfolio holds characters the database cannot store: \u2603 (U+2603).")},
  };
  for (const Refused& k : refused) ExpectApplyRefused(k);
  ASSERT_TRUE(p.Table.Locate("ID", {int64_t(2)}, 0));
  EXPECT_EQ(db::Text(p.Table, "Name"), "mill lane");

  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  const QString fits = QString::fromUtf8("Zo\u00eb Caf\u00e9 \u20ac5 \u0160");
  TypeInto(Edit("Name"), fits);
  prompt.messages.clear();
  prompt.answers.push_back(Answer::Yes);
  QTest::mouseClick(form->btnApply, Qt::LeftButton);
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
  ASSERT_TRUE(p.Table.Locate("ID", {int64_t(2)}, 0));
  EXPECT_EQ(db::Text(p.Table, "Name"), fits);
}

// The row holds 128 characters of the number and the classes, a valuation
// 15 of the number, 31 of the sector, 47 of an address line: a longer value
// typed is refused, naming the field, since each save of a revision would
// copy it cut into the valuation; nothing is written. A long value stored
// before, not typed now, does not stop another change.
TEST_F(BrowserTest, ApplyRefusesWhatTheValuationCannotHold) {
  TPropertyData& p = c.data->PropertyData();
  SelectProperty("mill lane");
  const QString sector = QStringLiteral("Retail Warehousing and Out-of-Town Shopping Parks");  // 49
  const std::vector<Refused> refused = {
      {"Number", 0, "NUM-0123456789-ABCD",
       "Number \"NUM-0123456789-ABCD\" is longer than the 15 characters a valuation holds."},
      {"Sector", 1, sector,
       "Sector \"Retail Warehousing and Out-of-Town Shopp...\" is longer than the 31 characters a valuation "
       "holds."},
      {"Address1", 0, QString(48, 'A'),
       "Address \"" + QString(40, 'A') + "...\" is longer than the 47 characters a valuation holds."},
  };
  for (const Refused& k : refused) ExpectApplyRefused(k);

  // As long as the valuation holds: stored.
  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  TypeInto(Edit("Number"), "NUM-0123456789-");
  prompt.messages.clear();
  prompt.answers.push_back(Answer::Yes);
  QTest::mouseClick(form->btnApply, Qt::LeftButton);
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
  ASSERT_TRUE(p.Table.Locate("ID", {int64_t(2)}, 0));
  EXPECT_EQ(db::Text(p.Table, "Number"), "NUM-0123456789-");

  // A sector stored longer before is left as it is while the region changes.
  p.Table.Edit();
  db::SetText(p.Table.FieldByName("Sector"), sector);
  p.Table.Post();
  form->RefreshAndLocate(2, 0);
  SelectProperty("mill lane");
  QTest::mouseClick(form->btnEdit, Qt::LeftButton);
  form->Pages->setCurrentIndex(1);
  TypeInto(Edit("Region"), "North");
  prompt.answers.push_back(Answer::Yes);
  QTest::mouseClick(form->btnApply, Qt::LeftButton);
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
  ASSERT_TRUE(p.Table.Locate("ID", {int64_t(2)}, 0));
  EXPECT_EQ(db::Text(p.Table, "Region"), "North");
  EXPECT_EQ(db::Text(p.Table, "Sector"), sector);
}

TEST_F(BrowserTest, MakeActiveMovesTheWhiteOnGreenHighlight) {
  SelectProperty("O'Brien's Yard");
  EXPECT_EQ(GridColumn(form->tvValuations), QStringList({"2", "1", "0"}));
  auto green = [&](int row) {
    QCoreApplication::processEvents();
    const QImage image = form->tvValuations->viewport()->grab().toImage();
    const QRect cell = form->tvValuations->visualRect(form->tvValuations->model()->index(row, 0));
    return image.pixelColor(cell.right() - 2, cell.center().y()) == QColor(0, 128, 0);
  };
  EXPECT_TRUE(green(0));
  EXPECT_FALSE(green(1));
  ClickRow(form->tvValuations, 1);
  prompt.answers.push_back(Answer::Yes);
  QTest::mouseClick(form->btnMakeActive, Qt::LeftButton);
  EXPECT_EQ(prompt.questions, QStringList({"Make this valuation the active revision?"}));
  EXPECT_FALSE(green(0));
  EXPECT_TRUE(green(1));
  EXPECT_FALSE(green(2));
  EXPECT_EQ(form->SelectedValuationID(), int(form->qryValuation.FieldByName("ID").AsInteger()));
  EXPECT_EQ(Current("ActiveRevision"), "1");
  TPropertyData& p = c.data->PropertyData();
  ASSERT_TRUE(p.Table.Locate("ID", {int64_t(7)}, 0));
  EXPECT_EQ(p.Table.FieldByName("ActiveRevision").AsInteger(), 1);
  // The active one again: no question, nothing changes.
  QTest::mouseClick(form->btnMakeActive, Qt::LeftButton);
  EXPECT_EQ(prompt.questions.size(), 1);
}

TEST_F(BrowserTest, RevalueIsShownToAdministratorsOnly) {
  c.data->Admin = true;
  form->RefreshAll();
  form->Pages->setCurrentIndex(3);
  EXPECT_TRUE(form->btnRevalue->isVisible());
  c.data->Admin = false;
  form->RefreshAll();
  EXPECT_FALSE(form->Revalue->isVisible());
  EXPECT_FALSE(form->btnRevalue->isVisible());
}

TEST_F(BrowserTest, OpenNeedsARevisionAndValuationPageShowsItsResults) {
  SelectProperty("Quay");
  QTest::mouseClick(form->btnOpen, Qt::LeftButton);
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Property has no revisions."}));
  EXPECT_EQ(form->SelectedValuationID(), 0);
  EXPECT_TRUE(form->isVisible());
  SelectProperty("Mill House");
  form->Pages->setCurrentIndex(3);
  // By hand: property 1's revision 1 has Gross 1,000,000 + 1,000, Net 95% of it.
  EXPECT_TRUE(
      form->ValuationLabel->text().contains("<B>Gross:</B> 1,001,000<BR><B>Net:</B> 950,950"))
      << form->ValuationLabel->text().toStdString();
  EXPECT_TRUE(form->ValuationLabel->text().contains("<B>Equivalent Yield: </B>6.250%"))
      << form->ValuationLabel->text().toStdString();
  ClickRow(form->tvValuations, 1);
  EXPECT_TRUE(form->ValuationLabel->text().contains("1,000,000"));
  QTest::mouseClick(form->btnOpen, Qt::LeftButton);
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->SelectedValuationID(), 1);  // revision 0 of property 1: the first row written
}

TEST_F(BrowserTest, DeletingTheLastRevisionOfTheLastPropertyClosesWithCancel) {
  c.data->UserName = "ADMIN";
  c.data->Admin = true;
  ChooseFilter("Name");
  FilterValue("500");
  ASSERT_EQ(Names(), QStringList({"500 Court"}));
  prompt.answers = {Answer::Yes, Answer::Yes};
  QTest::mouseClick(form->btnDelete, Qt::LeftButton);
  EXPECT_EQ(prompt.questions,
            QStringList({"Delete revision?",
                         "This is the active revision.  Are you sure you want to delete?"}));
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(c.data->PropertyData().Table.Locate("ID", {int64_t(4)}, 0));
  // Of a property with more revisions only the revision goes.
  MakeForm();
  SelectProperty("O'Brien's Yard");
  ClickRow(form->tvValuations, 2);
  prompt.answers = {Answer::Yes};
  QTest::mouseClick(form->btnDelete, Qt::LeftButton);
  EXPECT_EQ(Current("Name"), "O'Brien's Yard");
  EXPECT_EQ(GridColumn(form->tvValuations), QStringList({"2", "1"}));
  EXPECT_TRUE(form->isVisible());
}

TEST_F(BrowserTest, RevalueOfANonAdministratorIsRefusedByTheOperation) {
  c.data->Admin = false;
  form->RefreshAll();
  SelectProperty("Mill House");
  const double gross = form->qryValuation.FieldByName("Gross").AsFloat();
  prompt.answers = {Answer::Yes};
  form->Revalue->trigger();
  EXPECT_EQ(prompt.questions, QStringList({"Revalue revision?"}));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
  form->RefreshQueries();
  EXPECT_EQ(form->qryValuation.FieldByName("Gross").AsFloat(), gross);
}

// A button clicked once must not become what Enter presses: Enter in the
// filter's value only filters, whichever button that changes stored data
// was used before, on the page that shows it. Each is clicked and its
// question answered No; then the value is cleared and typed, with Enter.
TEST_F(BrowserTest, EnterInTheFilterOnlyFiltersAfterAButtonWasUsed) {
  c.data->UserName = "ADMIN";
  c.data->Admin = true;
  struct Case {
    QPushButton* TDBDialogForm::*button;
    int page;  // shown when it is clicked
    QString question;
  };
  const Case cases[] = {{&TDBDialogForm::btnRevalue, 3, "Revalue revision?"},
                        {&TDBDialogForm::btnDelete, 0, "Delete revision?"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.question.toStdString());
    MakeForm();
    ChooseFilter("Name");
    FilterValue("mill");
    SelectProperty("Mill House");
    QTabBar* tabs = form->Pages->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(k.page).center());
    ASSERT_EQ(form->Pages->currentIndex(), k.page);
    prompt.questions.clear();
    prompt.answers = {Answer::No};
    QTest::mouseClick((*form).*k.button, Qt::LeftButton);
    ASSERT_EQ(prompt.questions, QStringList{k.question});
    // As in the window: a click into the value, the old text cleared, Enter.
    QLineEdit* value = form->FilterValue->lineEdit();
    QTest::mouseClick(value, Qt::LeftButton);
    TypeInto(value, "");
    QTest::keyClick(value, Qt::Key_Return);
    EXPECT_EQ(Names().size(), 8);
    TypeInto(value, "o'b");
    QTest::keyClick(value, Qt::Key_Enter);
    EXPECT_EQ(Names(), QStringList{"O'Brien's Yard"});
    EXPECT_EQ(prompt.questions, QStringList{k.question});
    EXPECT_TRUE(form->isVisible());
  }
}

TEST_F(BrowserTest, RefreshAndLocateShowsNewRowsOfOtherWriters) {
  const int id = dbtest::AddRevision(*c.data, 3, 1, 5.0);
  EXPECT_EQ(Current("Name"), "50% Arcade");
  SelectProperty("Quay");
  form->RefreshAndLocate(3, id);
  EXPECT_EQ(Current("Name"), "50% Arcade");
  EXPECT_EQ(GridColumn(form->tvValuations), QStringList({"1", "0"}));
  EXPECT_EQ(form->SelectedValuationID(), id);
}

TEST_F(BrowserTest, ExecuteWithoutPropertiesSaysSo) {
  ChooseFilter("Name");
  FilterValue("nothing like it");
  form->hide();
  EXPECT_FALSE(form->Execute());
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"No properties found."}));
  EXPECT_FALSE(form->Apply->isEnabled());
  EXPECT_FALSE(form->Open->isEnabled());
}

TEST_F(BrowserTest, PicturesOfEachPageAndOfTheFindDialog) {
  c.data->Admin = true;
  form->RefreshAll();
  SelectProperty("Mill House");
  const char* names[] = {"address", "portfolio", "other", "valuation"};
  for (int page = 0; page < 4; ++page) {
    form->Pages->setCurrentIndex(page);
    Screenshot(form.get(), QStringLiteral("database_browser_") + names[page]);
  }
  prompt.dialogs.push_back([](QDialog& d) {
    auto& f = dynamic_cast<TDBFindForm&>(d);
    QTest::keyClicks(f.FindName(), "$wharf");
    Screenshot(&d, "database_find");
    return int(QDialog::Rejected);
  });
  QTest::mouseClick(form->ToolBar->widgetForAction(form->Find), Qt::LeftButton);
  for (const char* n : {"database_browser_address", "database_browser_valuation", "database_find"})
    EXPECT_GT(QFileInfo(QStringLiteral("screenshots/") + n + ".png").size(), 0) << n;
}

// ---------------------------------------------------------------------------
// The main window's Open in database mode.

class DatabaseOpenTest : public ProgramTest {
 protected:
  void SetUp() override {
    Start();
    ASSERT_TRUE(MainData->Connect());
    MainData->CreateDatabase();
    ASSERT_TRUE(MainData->OpenTables());
    m_main->SetMode(true);
    m_dialog = std::make_unique<TDBDialogForm>(*MainData);
    DBDialogForm = m_dialog.get();
  }
  void TearDown() override {
    DBDialogForm = nullptr;
    m_dialog.reset();
    ProgramTest::TearDown();
  }
  // Scripts the browser: checks what it lists, then closes it with OK on
  // the first row, or with Close.
  void ExpectBrowser(const QString& filter, const QStringList& names, bool open) {
    m_prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBDialogForm&>(d);
      f.show();
      EXPECT_EQ(f.Filter->currentText(), filter);
      EXPECT_EQ(GridColumn(f.tvProperties), names);
      QTest::mouseClick(open ? f.btnOpen : f.btnClose, Qt::LeftButton);
      f.hide();
      return f.result();
    });
  }
  // Scripts the browser: checks its current property (by name) and
  // revision as it shows, then closes it.
  void ExpectCurrent(const QString& name, int valuationID) {
    m_prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBDialogForm&>(d);
      f.show();
      EXPECT_EQ(f.tvProperties->currentIndex().siblingAtColumn(0).data().toString(), name);
      EXPECT_EQ(f.SelectedValuationID(), valuationID);
      QTest::mouseClick(f.btnClose, Qt::LeftButton);
      f.hide();
      return f.result();
    });
  }
  void ExpectSearch(const QString& name, const QString& number, bool ok) {
    m_prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBPropertySearchForm&>(d);
      QTest::keyClicks(f.txtName(), name);
      QTest::keyClicks(f.txtNumber(), number);
      if (ok) Screenshot(&d, "database_property_search");
      QTest::mouseClick(ok ? f.btnOK : f.btnCancel, Qt::LeftButton);
      return d.result();
    });
  }
  std::unique_ptr<TDBDialogForm> m_dialog;
};

TEST_F(DatabaseOpenTest, AnEmptyDatabaseAsksAndNoDoesNothing) {
  m_prompt.answers.push_back(Answer::No);
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(m_prompt.questions, QStringList({"Database is empty.  Create new property?"}));
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
}

TEST_F(DatabaseOpenTest, OkOpensTheChosenRevisionAndANewPropertyShowsInTheBrowser) {
  // A property made through New is current in the browser when it next
  // shows (the hidden browser reads nothing meanwhile).
  DBDialogForm->RefreshAll();
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = dynamic_cast<TDBCreateForm&>(d);
    QTest::keyClicks(f.Name, "Harbour House");
    QTest::keyClicks(f.Number, "H-1");
    QTest::mouseClick(f.btnOK, Qt::LeftButton);
    return d.result();
  });
  m_main->Action("FileNew")->trigger();
  ASSERT_EQ(m_main->ProjectForms().size(), 1) << m_prompt.MessageTexts().join("|").toStdString();
  const int created = m_main->ProjectForms().first()->ValuationID;
  delete m_main->ProjectForms().first();
  ExpectCurrent("Harbour House", created);
  m_main->Action("DBFileOpen")->trigger();

  // Open, OK: the revision in a document window.
  ExpectBrowser("(All)", {"Harbour House"}, true);
  m_main->Action("DBFileOpen")->trigger();
  ASSERT_EQ(m_main->ProjectForms().size(), 1) << m_prompt.MessageTexts().join("|").toStdString();
  EXPECT_EQ(m_main->ProjectForms().first()->ValuationID, created);
  EXPECT_NE(m_main->ProjectForms().first()->PropertyID, 0);

  // Saved as a new property from the document window: listed and current
  // in the browser when it next shows, though another sorts first.
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = dynamic_cast<TDBSaveAsDialogForm&>(d);
    TypeInto(f.Name, "Harbour Yard");
    QTest::mouseClick(f.btnOK, Qt::LeftButton);
    return d.result();
  });
  ASSERT_TRUE(m_main->ProjectForms().first()->SaveAsToDatabase())
      << m_prompt.MessageTexts().join("|").toStdString();
  const int saved = m_main->ProjectForms().first()->ValuationID;
  delete m_main->ProjectForms().first();
  ExpectCurrent("Harbour Yard", saved);
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(GridColumn(DBDialogForm->tvProperties), QStringList({"Harbour House", "Harbour Yard"}));
  EXPECT_TRUE(m_prompt.dialogs.empty());
}

TEST_F(DatabaseOpenTest, OpenListsAllOrSearchesFirstWithTheOption) {
  dbtest::AddFixture(*MainData);
  const QStringList all = {"50% Arcade", "500 Court", "A_B Wharf",      "AxB Wharf",
                           "Mill House", "mill lane", "O'Brien's Yard", "Quay"};
  // Without the option: everything; Close opens nothing.
  ExpectBrowser("(All)", all, false);
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Open Property"}));
  EXPECT_TRUE(m_prompt.messages.empty());

  // With it: the search dialog first; a name as typed, then a number, then
  // nothing (all); Cancel stops.
  StartupData->Options->PropertySearch = true;
  m_prompt.dialogTitles.clear();
  ExpectSearch("MILL", "", true);
  ExpectBrowser("Name", {"Mill House", "mill lane"}, false);
  ExpectSearch("", "b-", true);
  ExpectBrowser("Number", {"A_B Wharf", "AxB Wharf"}, false);
  ExpectSearch("", "", true);
  ExpectBrowser("(All)", all, false);
  ExpectSearch("Quay", "", false);
  for (int i = 0; i < 4; ++i) m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles,
            QStringList({"Property Search", "Open Property", "Property Search", "Open Property",
                         "Property Search", "Open Property", "Property Search"}));
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_TRUE(QFileInfo("screenshots/database_property_search.png").size() > 0);
}

}  // namespace
