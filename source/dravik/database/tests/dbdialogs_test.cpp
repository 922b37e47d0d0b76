// The small dialogs of database mode, driven as a user drives them
// (offscreen): the priority the "Save Valuation" dialog preselects for each
// stored priority and how it follows Replace and New; the "Save As" and
// "Create New Property" dialogs; the welcome dialog's chosen action; and a
// picture of each dialog.

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <optional>

#include "DBCreateFrm.h"
#include "DBDialogSupport.h"
#include "DBSaveAsDialogFrm.h"
#include "DBSaveDialogFrm.h"
#include "DBTestSupport.h"
#include "DBWelcomeFrm.h"

namespace {

using dbtest::ChoosePriority;
using dbtest::Click;
using dbtest::ShowForInput;

// Each test builds its dialogs without a parent and works on their public widgets. Some show a
// dialog and click it directly. The others queue a script in m_prompt.dialogs before calling
// Execute: the script receives the dialog, shows it, types and clicks, and returns its result,
// from which Execute's true or false follows. The tests then read the choices back from the
// dialog, and the titles and messages that m_prompt gathered. Those lists grow for the whole test,
// so loops that compare messages clear them on each pass.
class DialogsTest : public ::testing::Test {
 protected:
  ScriptedPrompter m_prompt;
};

// The TValuation rows of one property with these priorities; answers their
// IDs in order.
std::vector<int> AddRevisions(TMainData& d, std::initializer_list<int> priorities) {
  std::vector<int> ids;
  TzrTable& t = d.ValuationData().Table;
  int revision = 0;
  for (int p : priorities) {
    t.Append();
    // No property row is added for this ID; the save dialog is given the TValuation table alone.
    t.FieldByName("PropertyID").SetAsInteger(1);
    t.FieldByName("Revision").SetAsInteger(revision++);
    t.FieldByName("Priority").SetAsInteger(p);
    t.Post();
    // The ID is not set here, so it is read back after Post, while the table still stands on the
    // new row.
    ids.push_back(int(t.FieldByName("ID").AsInteger()));
  }
  return ids;
}

TEST_F(DialogsTest, SaveDialogPreselectsTheStoredPriorityAndFollowsReplaceAndNew) {
  dbtest::Connection c;
  c.OpenNew();
  const std::vector<int> ids = AddRevisions(*c.data, {1, 2, 3, 0});
  // Traced for priority 1: loading selects 1, New Revision moves to 3, Priority 2 is then picked
  // by hand, and Replace Revision brings the stored 1 back. With a stored 0 there is nothing to
  // bring back, so the 2 picked by hand stays. A missing revision leaves StoredPriority at its
  // initial 3, and Replace Revision returns to that.
  const struct {
    const char* what;
    int valuationID;
    int stored;         // StoredPriority after LoadPriority
    int afterLoad;      // the selected priority
    int afterNew;       // after a click on "New Revision"
    int afterReplace;   // after choosing "Priority 2", then "Replace Revision"
  } cases[] = {
      {"priority 1", ids[0], 1, 1, 3, 1},
      {"priority 2", ids[1], 2, 2, 3, 2},
      {"priority 3", ids[2], 3, 3, 3, 3},
      {"no priority: the choice stays", ids[3], 0, 3, 3, 2},
      {"revision missing: nothing changes", ids[3] + 100, 3, 3, 3, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh dialog for each case keeps the StoredPriority of one case out of the next; the
    // missing revision relies on the initial value.
    TDBSaveDialogForm dialog(nullptr);
    ShowForInput(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Save Valuation");
    EXPECT_TRUE(dialog.btnReplace->isChecked());
    EXPECT_FALSE(dialog.Active->isChecked());
    EXPECT_EQ(dialog.Priority->currentText(), "Priority 3");
    dialog.LoadPriority(c.data->ValuationData().Table, k.valuationID);
    EXPECT_EQ(dialog.StoredPriority, k.stored);
    EXPECT_EQ(dialog.ChosenPriority(), k.afterLoad);
    Click(dialog.btnNew);
    EXPECT_EQ(dialog.ChosenPriority(), k.afterNew);
    // Picked while New Revision is still chosen, so that the click on Replace Revision has a
    // different value to overwrite when 1 or 3 is stored.
    ChoosePriority(dialog.Priority, 2);
    Click(dialog.btnReplace);
    EXPECT_EQ(dialog.ChosenPriority(), k.afterReplace);
    EXPECT_EQ(dialog.Priority->currentText(), QString("Priority %1").arg(k.afterReplace));
  }
}

TEST_F(DialogsTest, SaveDialogHandsBackTheUsersChoicesOnOkOnly) {
  // The third case cancels, yet its choices are expected to read back just as after OK. Only the
  // result of Execute tells a caller whether to use them.
  const struct {
    bool ok;
    bool newRevision;
    bool active;
    int priority;
  } cases[] = {{true, true, true, 2}, {true, false, false, 1}, {false, true, true, 1}};
  for (const auto& k : cases) {
    TDBSaveDialogForm dialog(nullptr);
    // The script holds the dialog and the case by reference, so it has to run within this pass,
    // which the Execute below sees to.
    m_prompt.dialogs.push_back([&](QDialog& d) {
      ShowForInput(d);
      if (k.newRevision) Click(dialog.btnNew);
      if (k.active) Click(dialog.Active);
      // This has to follow the click on New Revision, which selects Priority 3 and would overwrite
      // an earlier choice.
      ChoosePriority(dialog.Priority, k.priority);
      Click(k.ok ? dialog.btnOK : dialog.btnCancel);
      return d.result();
    });
    EXPECT_EQ(dialog.Execute(), k.ok);
    EXPECT_EQ(dialog.ReplaceChosen(), !k.newRevision);
    EXPECT_EQ(dialog.MakeActive(), k.active);
    EXPECT_EQ(dialog.ChosenPriority(), k.priority);
  }
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Save Valuation", "Save Valuation", "Save Valuation"}));
}

TEST_F(DialogsTest, SaveAsSelectsPriority3EachTimeItIsShown) {
  TDBSaveAsDialogForm dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Save As");
  m_prompt.dialogs.push_back([&](QDialog& d) {
    ShowForInput(d);
    EXPECT_EQ(dialog.ChosenPriority(), 3);
    dbtest::Type(dialog.Name, "Mill House");
    ChoosePriority(dialog.Priority, 1);
    Click(dialog.btnCancel);
    return d.result();
  });
  EXPECT_FALSE(dialog.Execute());
  // Cancel leaves the 1 in place. The return to 3 comes with the next showing, which keeps the
  // typed name.
  EXPECT_EQ(dialog.ChosenPriority(), 1);
  m_prompt.dialogs.push_back([&](QDialog& d) {
    ShowForInput(d);
    EXPECT_EQ(dialog.ChosenPriority(), 3);  // shown again: back to 3
    EXPECT_EQ(dialog.Name->text(), "Mill House");
    dbtest::Type(dialog.Number, "MH-1");
    ChoosePriority(dialog.Priority, 2);
    Click(dialog.btnOK);
    return d.result();
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.Number->text(), "MH-1");
  EXPECT_EQ(dialog.ChosenPriority(), 2);
}

TEST_F(DialogsTest, CreateStartsAtPriority3WithoutTheTenantSchedule) {
  TDBCreateForm dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Create New Property");
  m_prompt.dialogs.push_back([&](QDialog& d) {
    ShowForInput(d);
    EXPECT_EQ(dialog.ChosenPriority(), 3);
    EXPECT_FALSE(dialog.ShowTenantSchedule->isChecked());
    dbtest::Type(dialog.Name, "Dock Yard");
    Click(dialog.ShowTenantSchedule);
    QTest::keyClick(dialog.Name, Qt::Key_Return);  // OK is the default button
    return d.result();
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.Name->text(), "Dock Yard");
  EXPECT_TRUE(dialog.ShowTenantSchedule->isChecked());
}

// A name or number the database's code page cannot hold is refused on OK,
// naming the characters; the dialog stays open on that edit until mended.
TEST_F(DialogsTest, NewPropertyDialogsRefuseCharactersTheCodePageCannotHold) {
  TDBSaveAsDialogForm saveAs(nullptr);
  TDBCreateForm create(nullptr);
  // The casts give both list elements one pointer type; without them the type of the braced list
  // could not be deduced.
  for (TDBPropertyDialog* dialog : {static_cast<TDBPropertyDialog*>(&saveAs), static_cast<TDBPropertyDialog*>(&create)}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    m_prompt.messages.clear();
    m_prompt.dialogs.push_back([&](QDialog& d) {
      ShowForInput(d);
      dbtest::Type(dialog->Name, QString::fromUtf8("\u0141\u00f3d\u017a Plaza"));
      dbtest::Type(dialog->Number, QString::fromUtf8("\u2116 7"));
      // Both edits are wrong here, but only Name is reported. Number gets its message at the next
      // OK, once Name is mended.
      Click(dialog->btnOK);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), dialog->Name);
      dbtest::Type(dialog->Name, QString::fromUtf8("L\u00f3d\u017e Plaza"));  // \u017e is in the code page
      Click(dialog->btnOK);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), dialog->Number);
      dbtest::Type(dialog->Number, "7");
      Click(dialog->btnOK);
      return d.result();
    });
    EXPECT_TRUE(dialog->Execute());
    // Three presses of OK give two messages, as the last one is accepted silently.
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({QString::fromUtf8("Name holds characters the database cannot store: \u0141 (U+0141), "
                                             "\u017a (U+017A)."),
                           QString::fromUtf8("Number holds characters the database cannot store: \u2116 (U+2116).")}));
  }
}

// A new property's valuation keeps 63 characters of its name and 15 of its
// number: a longer one is refused at OK, naming it, with the focus there.
TEST_F(DialogsTest, NewPropertyDialogsRefuseWhatTheValuationCannotHold) {
  TDBSaveAsDialogForm saveAs(nullptr);
  TDBCreateForm create(nullptr);
  const QString name = QString(60, 'N') + "ABCD";  // 64
  for (TDBPropertyDialog* dialog : {static_cast<TDBPropertyDialog*>(&saveAs), static_cast<TDBPropertyDialog*>(&create)}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    m_prompt.messages.clear();
    m_prompt.dialogs.push_back([&](QDialog& d) {
      ShowForInput(d);
      dbtest::Type(dialog->Name, name);
      // This is 16 characters, one too many: 4 for "NUM-", 10 digits, a hyphen and the "A".
      dbtest::Type(dialog->Number, "NUM-0123456789-A");
      Click(dialog->btnOK);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), dialog->Name);
      dbtest::Type(dialog->Name, name.left(63));
      Click(dialog->btnOK);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), dialog->Number);
      // With its blanks this is 17 characters, but the 15 left after trimming are what counts.
      dbtest::Type(dialog->Number, " NUM-0123456789- ");  // blanks around are dropped when stored
      Click(dialog->btnOK);
      return d.result();
    });
    EXPECT_TRUE(dialog->Execute());
    // A long name is quoted by its first 40 characters and an ellipsis, while the 16 characters of
    // the number are quoted whole.
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({"Name \"" + QString(40, 'N') + "...\" is longer than the 63 characters a valuation holds.",
                           "Number \"NUM-0123456789-A\" is longer than the 15 characters a valuation holds."}));
  }
}

TEST_F(DialogsTest, WelcomeChoosesTheHandlerOfTheOptionClickedLast) {
  QStringList ran;
  // The handlers go by position: new, open, analysis, cashflow.
  const TDBWelcomeForm::Handlers handlers{[&] { ran << "new"; }, [&] { ran << "open"; },
                                          [&] { ran << "analysis"; }, [&] { ran << "cashflow"; }};
  // Without a click the preselected Open runs. In "nco" each click replaces the choice before it,
  // so Open, clicked last, wins.
  const struct {
    const char* clicks;  // n new, o open, a analysis, c cashflow
    const char* chosen;
  } cases[] = {{"", "open"}, {"n", "new"}, {"a", "analysis"}, {"c", "cashflow"}, {"nco", "open"}, {"oa", "analysis"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.clicks);
    TDBWelcomeForm dialog(nullptr, handlers);
    ShowForInput(dialog);
    EXPECT_TRUE(dialog.btnOpen->isChecked());
    // Any letter other than n, o or a clicks the cashflow option.
    for (const char* p = k.clicks; *p; ++p)
      Click(*p == 'n' ? dialog.btnNew : *p == 'o' ? dialog.btnOpen : *p == 'a' ? dialog.btnAnalysis : dialog.btnCashflow);
    // The list outlives the pass; without this the handler run for the previous case would still
    // be in it.
    ran.clear();
    dialog.ChosenAction();
    EXPECT_EQ(ran, QStringList({k.chosen}));
  }
}

TEST_F(DialogsTest, PicturesOfTheFourDialogs) {
  TDBSaveDialogForm save(nullptr);
  TDBSaveAsDialogForm saveAs(nullptr);
  TDBCreateForm create(nullptr);
  // Empty handlers are enough, since no action is run here.
  TDBWelcomeForm welcome(nullptr, {});
  const struct {
    QDialog* dialog;
    const char* file;
  } pictures[] = {{&save, "database_save_valuation"},
                  {&saveAs, "database_save_as"},
                  {&create, "database_create_property"},
                  {&welcome, "database_welcome"}};
  for (const auto& p : pictures) {
    ShowForInput(*p.dialog);
    ASSERT_TRUE(SavePicture(*p.dialog, p.file)) << p.file;
    // QFileInfo gives size 0 for a file that does not exist, so this catches a missing picture as
    // well as an empty one. The path is relative to the working directory.
    EXPECT_GT(QFileInfo(QString("screenshots/%1.png").arg(p.file)).size(), 0) << p.file;
  }
}

}  // namespace
