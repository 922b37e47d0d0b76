// The record editors by keyboard alone: a tenant entered from its first box
// to OK by Tab and typing, grids that Tab leaves after their last cell (and
// Shift+Tab before their first), Ctrl+Tab turning the pages of the tabbed
// dialogs wherever the focus is, and a window with the keyboard focus after
// each question that closes a window or keeps it, and after the help window
// and the program's own file dialogs close, a message box that follows a
// file dialog included.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <functional>
#include <map>
#include <memory>

#include "../../../Kelvo/tests/ValFiles.h"
#include "EditorFixture.h"
#include "FieldIO.h"
#include "FileUtil.h"
#include "GoalSeekDCFFrm.h"
#include "GridModel.h"
#include "HelpFrm.h"
#include "OptFrm.h"
#include "StartFrm.h"
#include "TenFrm.h"

namespace {

// Where the keyboard focus is: the name of the focused widget or of its
// nearest named parent, with the current cell of a grid ("Profile[2,0]",
// also while a cell is being edited); an unnamed button by its text
// ("OK"); "(none)" without focus.
QString Where() {
  QWidget* w = QApplication::focusWidget();
  if (!w) return QStringLiteral("(none)");
  if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->objectName().isEmpty())
    return "button:" + b->text().remove('&');
  for (; w; w = w->parentWidget()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;
    if (auto* grid = qobject_cast<QTableView*>(w))
      return QStringLiteral("%1[%2,%3]")
          .arg(grid->objectName())
          .arg(grid->currentIndex().row())
          .arg(grid->currentIndex().column());
    return w->objectName();
  }
  return QStringLiteral("(unnamed)");
}

// Presses `key` where the focus is.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr) << "no focus for the key";
  QTest::keyClick(w, key, modifiers);
}

// Types `text` key by key where the focus is (a grid opens its cell's editor
// at the first key, which then takes the rest).
void Keys(const QString& text) {
  for (const QChar c : text) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no focus for the keys";
    QTest::keyClick(w, c.toLatin1());
  }
}

// Shows `d` as the active window, as Exec does.
void ShowActive(QWidget& d) {
  d.show();
  d.activateWindow();
  QCoreApplication::processEvents();
}

void Flush() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Cancels each dialog of the program's own (not the scripted prompter's) by
// Escape as soon as it shows, as a user does; counts them by class and
// keeps the message boxes' texts. Given a file, a file dialog chooses it
// and Enter opens it instead (its name is not typed: that would open the
// dialog's own completion list, filled by a thread of its own).
class TEscapeEachDialog final : public QObject {
 public:
  explicit TEscapeEachDialog(QString file = QString()) : m_file(std::move(file)) {
    qApp->installEventFilter(this);
    SetPrompter(nullptr);  // the real message boxes and file dialogs
  }
  ~TEscapeEachDialog() override {
    qApp->removeEventFilter(this);
    SetPrompter(m_scripted);
  }
  QStringList shown;
  QStringList texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (event->type() != QEvent::Show || !dialog || !dialog->isWindow()) return false;
    shown << dialog->metaObject()->className();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) texts << box->text();
    auto* files = m_file.isEmpty() ? nullptr : qobject_cast<QFileDialog*>(dialog);
    const QString file = m_file;
    QMetaObject::invokeMethod(
        dialog,
        [dialog, files, file] {
          if (files) {
            files->selectFile(file);
            QTest::keyClick(files, Qt::Key_Return);  // its default button, Open
            return;
          }
          QWidget* focus = QApplication::focusWidget();
          QTest::keyClick(focus && focus->window() == dialog ? focus : dialog, Qt::Key_Escape);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  const QString m_file;
  IPrompter* m_scripted = &Prompt();
};

class KeyboardOnly : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    m_main->show();
    m_main->activateWindow();
    Flush();
  }
};

TEST_F(KeyboardOnly, NewTenantFromTheFirstBoxToOkByTabAndTyping) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  // The boxes typed into as the Tab key reaches them; the rest keep what the
  // new tenant starts with (profile rows 1 and 2: current, then rrd / erv).
  const std::map<QString, QString> plan = {
      {"CurrentRent", "50000"}, {"OMRV", "60000"},       {"Profile[2,0]", "led"},
      {"Profile[2,1]", "0"},    {"Captypes[0,0]", "Retail"}, {"Notes", "Corner unit"},
  };
  QStringList visited;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    ShowActive(d);
    EXPECT_EQ(Where(), "Name");
    Keys("Jones");
    for (int i = 0; i < 200 && Where() != "OK"; ++i) {
      Press(Qt::Key_Tab);
      visited << Where();
      if (auto it = plan.find(visited.back()); it != plan.end()) Keys(it->second);
    }
    EXPECT_EQ(Where(), "OK");
    Press(Qt::Key_Space);
    return d.result();
  });
  m_main->Action("EditAddTenant")->trigger();
  SCOPED_TRACE(visited.join(' ').toStdString());
  for (const auto& [box, text] : plan) EXPECT_TRUE(visited.contains(box)) << box.toStdString();
  // Each grid is walked once, cell by cell, then left.
  EXPECT_EQ(visited.count("Profile[9,1]"), 1);
  EXPECT_EQ(visited.indexOf("Captypes[0,0]"), visited.indexOf("Profile[9,1]") + 1);
  EXPECT_EQ(visited.indexOf("cmdActivateVoid"), visited.indexOf("Captypes[4,1]") + 1);

  PDataSet* t = form->GetKelvo().TenantTable();
  ASSERT_NE(TKelvo::FindRecordByName(t, "Jones"), nullptr);
  EXPECT_EQ(t->FieldByName("CurrentRent")->AsFloat(), 50000);
  EXPECT_EQ(t->FieldByName("TotERV")->AsFloat(), 60000);
  EXPECT_EQ(QByteArray(t->FieldByName("Amount1")->AsString()), "current");
  EXPECT_EQ(QByteArray(t->FieldByName("Date3")->AsString()), "led");
  EXPECT_EQ(QByteArray(t->FieldByName("Amount3")->AsString()), "0");
  EXPECT_EQ(QByteArray(t->FieldByName("ActionName1")->AsString()), "Retail");
  EXPECT_EQ(t->FieldByName("ActionPerc1")->AsFloat(), 100);
  EXPECT_EQ(QByteArray(t->FieldByName("Note")->AsString()), "Corner unit");
  EXPECT_EQ(QByteArray(t->FieldByName("Date10")->AsString()), "");
  EXPECT_EQ(QByteArray(t->FieldByName("Amount10")->AsString()), "");
}

TEST_F(KeyboardOnly, ShiftTabLeavesAGridBeforeItsFirstCell) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  ShowActive(form);
  Find<QWidget>(form, "cmdActivateVoid")->setFocus(Qt::TabFocusReason);
  // Entered backwards, a grid starts at its last cell.
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "Captypes[4,1]");
  for (int i = 0; i < 9; ++i) Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "Captypes[0,0]");
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "Profile[9,1]");
  // Also out of a cell being edited: the text stays in its own cell.
  for (int i = 0; i < 19; ++i) Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "Profile[0,0]");
  Keys("rrd");
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "ActivityCode");
  Keys("there");
  EXPECT_EQ(form.Profile()->Text(0, 0), "rrd");
  EXPECT_EQ(form.Profile()->Text(9, 0), "");
  EXPECT_EQ(form.Profile()->Text(9, 1), "");
  EXPECT_EQ(Find<QLineEdit>(form, "ActivityCode")->text(), "there");
}

TEST_F(KeyboardOnly, TheAreasGridIsLeftAfterItsLastRow) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TTenantForm form(&k, nullptr);
  ShowActive(form);
  form.findChild<QTabWidget*>()->setCurrentIndex(1);
  Find<QWidget>(form, "Void")->setFocus(Qt::TabFocusReason);
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Where(), "Areas[29,4]");  // the totals row below is not a cell to enter
  Press(Qt::Key_Tab);
  EXPECT_EQ(Where(), "Void");
}

// Ctrl+Tab and Ctrl+Shift+Tab (as the desktop sends it: Backtab) turn the
// pages of the tabbed dialogs wherever the focus is: in a box, a spin box, a
// list, a grid or a cell being typed into (both take Tab for their cells),
// the notes (a page of its own), a button on a page or below the pages.
// Each dialog's pages wrap around at both ends, past the pages not shown
// (the tenant's Projected Valuation without a projected valuation); the
// focus goes with the page, so each press starts where the last one left it.
TEST_F(KeyboardOnly, CtrlTabTurnsThePagesWhereverTheFocusIs) {
  // Owned by a valuation window, as the program opens them (the window
  // area's own Ctrl+Tab, to the next valuation window, must not take it).
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  TKelvo* k = &form->GetKelvo();
  const std::function<QDialog*()> tenant = [&] { return new TTenantForm(k, form); };
  const std::function<QDialog*()> options = [&] { return new TOptionsForm(k, form); };
  const std::function<QDialog*()> goalSeek = [&] { return new TGSDCFForm(k, form); };
  const struct {
    const std::function<QDialog*()>& make;
    const char* focus;
    int page;       // the page the focused widget is on
    QList<int> shown;  // the pages shown, in order
    const char* typed;  // typed into the focused widget first
  } cases[] = {
      {tenant, "Name", 0, {0, 1, 2, 3, 4}, ""},
      {tenant, "CurrentRent", 0, {0, 1, 2, 3, 4}, "5"},
      {tenant, "Profile", 0, {0, 1, 2, 3, 4}, ""},
      {tenant, "Profile", 0, {0, 1, 2, 3, 4}, "rrd"},  // the cell's editor open
      {tenant, "Areas", 1, {0, 1, 2, 3, 4}, ""},
      {tenant, "Notes2", 2, {0, 1, 2, 3, 4}, "Corner"},
      {tenant, "cmdActivateVoid", 0, {0, 1, 2, 3, 4}, ""},
      {options, "Term", 2, {0, 1, 2, 3, 4, 5, 6}, ""},
      {options, "QuarterDays", 2, {0, 1, 2, 3, 4, 5, 6}, ""},
      {options, "ValuationDate", 0, {0, 1, 2, 3, 4, 5, 6}, ""},
      {goalSeek, "IRR1", 0, {0, 1, 2, 3}, ""},
      {goalSeek, "btnCalc", 2, {0, 1, 2, 3}, ""},
      {goalSeek, "Update", 0, {0, 1, 2, 3}, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QDialog> dialog(c.make());
    SCOPED_TRACE(dialog->objectName().toStdString() + " " + c.focus + " typed '" + c.typed + "'");
    ShowActive(*dialog);
    auto* pages = dialog->findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    pages->setCurrentIndex(c.page);
    QWidget* box = Find<QWidget>(*dialog, c.focus);
    ASSERT_NE(box, nullptr);
    box->setFocus(Qt::TabFocusReason);
    Keys(QLatin1String(c.typed));
    const QString start = Where();
    // Forward once round, back once round, from wherever each press left the focus.
    const int at = c.shown.indexOf(c.page);
    const int n = c.shown.size();
    for (int i = 1; i <= n; ++i) {
      Press(Qt::Key_Tab, Qt::ControlModifier);
      EXPECT_EQ(pages->currentIndex(), c.shown[(at + i) % n]) << "Ctrl+Tab " << i << " from " << start.toStdString();
    }
    for (int i = 1; i <= n; ++i) {
      Press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
      EXPECT_EQ(pages->currentIndex(), c.shown[((at - i) % n + n) % n])
          << "Ctrl+Shift+Tab " << i << " from " << start.toStdString();
    }
    EXPECT_TRUE(dialog->isVisible());  // no key closed or accepted it
    if (QLatin1String(c.focus) == QLatin1String("Profile") && *c.typed)
      EXPECT_EQ(static_cast<TTenantForm*>(dialog.get())->Profile()->Text(0, 0), c.typed);  // kept in its cell
    dialog->hide();
  }

  // Without pages, in the main window, Ctrl+Tab still goes on to the next
  // valuation window.
  const QString other = m_sandbox.Path("home/other.val");
  MakeFixture(other);
  TProjectForm* second = Open(other);
  ASSERT_NE(second, nullptr);
  Flush();
  ASSERT_EQ(m_main->GetActiveProjectForm(), second);
  m_main->activateWindow();
  Flush();
  second->Tree()->setFocus();
  Press(Qt::Key_Tab, Qt::ControlModifier);
  Flush();
  EXPECT_EQ(m_main->GetActiveProjectForm(), form);
}

TEST_F(KeyboardOnly, AWindowHasTheFocusAfterEachQuestion) {
  TProjectForm* first = Open(m_fixture);
  ASSERT_NE(first, nullptr);
  const QString other = m_sandbox.Path("home/other.val");
  MakeFixture(other);
  TProjectForm* second = Open(other);
  ASSERT_NE(second, nullptr);
  Flush();

  // Escape in the changed tenant editor and Yes to losing the changes: back in the tree.
  second->Tree()->setCurrentItem(Node(second, "Tenants", "Smith"));
  second->Tree()->setFocus();
  EXPECT_EQ(Where(), "TreeView1");
  m_prompt.answers.push_back(Answer::Yes);
  m_prompt.dialogs.push_back([](QDialog& d) {
    ShowActive(d);
    Keys("s");  // into the name
    Press(Qt::Key_Escape);
    return d.result();
  });
  Press(Qt::Key_Return);
  Flush();
  ASSERT_FALSE(m_prompt.questions.isEmpty());
  EXPECT_EQ(m_prompt.questions.back(), "Lose any changes to tenant?");
  EXPECT_EQ(QApplication::activeWindow(), m_main.get());
  EXPECT_EQ(QApplication::focusWidget(), second->Tree());

  // File > Exit with changes, Cancel: the program stays, the focus too.
  second->SetModified(true);
  m_prompt.answers.push_back(Answer::Cancel);
  m_main->Action("FileExit")->trigger();
  Flush();
  EXPECT_TRUE(m_main->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), m_main.get());
  EXPECT_EQ(QApplication::focusWidget(), second->Tree());

  // File > Close with changes, No: the other valuation takes the focus.
  m_prompt.answers.push_back(Answer::No);
  m_main->Action("FileClose")->trigger();
  Flush();
  EXPECT_EQ(m_main->ProjectForms().size(), 1);
  EXPECT_EQ(QApplication::activeWindow(), m_main.get());
  EXPECT_EQ(QApplication::focusWidget(), first->Tree());

  // The last one closed: the main window keeps the keys (Alt+F and the rest).
  m_main->Action("FileClose")->trigger();
  Flush();
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
  EXPECT_EQ(QApplication::activeWindow(), m_main.get());
  EXPECT_NE(QApplication::focusWidget(), nullptr);
}

// Without a window manager a closed window leaves no window active: the keys
// typed still reached the main window, but not its menu keys and shortcuts
// (Alt+F, Ctrl+O) until a click. After the program's own file dialog, the
// help window (closed by Escape or by its Close button) and a dialog opened
// while no window was active (the welcome dialog at start), the keys are
// back where they were and the menu keys work at once.
TEST_F(KeyboardOnly, TheMainWindowHasTheMenuKeysAfterAFileDialogOrTheHelp) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  Flush();
  form->Tree()->setFocus();
  ASSERT_EQ(Where(), "TreeView1");
  auto keysAreBack = [&](const char* after) {
    Flush();
    EXPECT_EQ(QApplication::activeWindow(), m_main.get()) << after;
    EXPECT_EQ(Where(), "TreeView1") << after;
  };

  {
    TEscapeEachDialog escape;
    Press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(escape.shown, QStringList{"QFileDialog"});
  }
  keysAreBack("the open dialog");

  Press(Qt::Key_F1);
  Flush();
  auto* help = qobject_cast<THelpForm*>(QApplication::activeWindow());
  ASSERT_NE(help, nullptr);
  Press(Qt::Key_Escape);
  keysAreBack("Escape in the help");

  Press(Qt::Key_F1);
  Flush();
  help = qobject_cast<THelpForm*>(QApplication::activeWindow());
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(help->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close), Qt::LeftButton);
  keysAreBack("the help's Close button");

  // A dialog of the main window opened while no window had the keys.
  QWidget other;
  other.show();
  other.activateWindow();
  Flush();
  other.hide();
  Flush();
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  {
    TEscapeEachDialog escape;
    m_main->ShowWelcome();
    EXPECT_EQ(escape.shown, QStringList{"TStartForm"});
  }
  keysAreBack("the welcome dialog");

  // The menu keys and shortcuts work without a click.
  m_prompt.openNames.push_back(QString());
  Press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(m_prompt.dialogTitles, QStringList{"Open"});
  Press(Qt::Key_F, Qt::AltModifier);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr) << "Alt+F opened no menu";
  EXPECT_EQ(menu->title(), "&File");
  menu->close();
}

// Without a window manager a message box right after a file dialog (a
// file that is no valuation, one cut short, a merge of one cut short) left
// the keys with no window: Alt+F and Ctrl+O did nothing until a click.
// After each, the main window has the keys and Alt+F opens its File menu.
TEST_F(KeyboardOnly, TheMenuKeysWorkAfterAMessageThatFollowsAFileDialog) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  Flush();
  form->Tree()->setFocus();
  QFile fixture(m_fixture);
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QString damaged = m_sandbox.Path("home/damaged.val");
  ASSERT_TRUE(kelvo::WriteFileAtomically(damaged, valfiles::CutInside(fixture.readAll(), 1)));
  const QString notes = m_sandbox.Path("home/notes.val");
  ASSERT_TRUE(kelvo::WriteFileAtomically(notes, "Viewing on Tuesday"));
  const QString cut = EValuationDamaged::MessageOf("The file " + damaged, "it ends inside a tenant record");
  const struct {
    const char* what;
    Qt::Key key;
    QString file;
    QString message;
  } cases[] = {
      {"Ctrl+O of a file that is no valuation", Qt::Key_O, notes,
       "Unable to open file " + notes + ".\nIt is not a valuation file: it holds no property record."},
      {"Ctrl+O of a file cut short", Qt::Key_O, damaged,
       cut + ". What could be read is opened, marked as not saved; Save asks for a file name."},
      {"Ctrl+M of a file cut short", Qt::Key_M, damaged, "Unable to merge file. " + cut + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TEscapeEachDialog answer(c.file);
      Press(c.key, Qt::ControlModifier);
      EXPECT_EQ(answer.shown, QStringList({"QFileDialog", "QMessageBox"}));
      EXPECT_EQ(answer.texts, QStringList{c.message});
    }
    Flush();
    EXPECT_EQ(QApplication::activeWindow(), m_main.get());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    Press(Qt::Key_F, Qt::AltModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "Alt+F opened no menu";
    EXPECT_EQ(menu->title(), "&File");
    menu->close();
    // The offscreen desktop leaves the closed menu active: the main window
    // takes the keys back for the next case.
    m_main->activateWindow();
    Flush();
  }
}

}  // namespace
