// Shared set-up of the record-editor tests: a main window in a sandbox, a
// small valuation file, typing helpers and a screenshot writer.

#ifndef DRAVIK_EDITORS_TESTS_EDITORFIXTURE_H
#define DRAVIK_EDITORS_TESTS_EDITORFIXTURE_H

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "../../tests/TestSupport.h"
#include "FieldEdits.h"
#include "Kelvo.h"
#include "MainFrm.h"
#include "ProjFrm.h"
#include "Services.h"
#include "TreeForm.h"

inline void AddFixtureRecord(PDataSet* t, const char* name,
                             const std::function<void(PDataSet*)>& fill = {}) {
  t->Insert();
  t->FieldByName("Name")->SetAsString(name);
  if (fill) fill(t);
  t->Post();
}

// The focus comes into `box` (as when the user tabs to it).
inline void Enter(QWidget* box) {
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QCoreApplication::sendEvent(box, &in);
}

// The focus leaves `box` (as when the user tabs away).
inline void Leave(QWidget* box) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(box, &out);
}

// Types `text` into a box as a user does, with key events: the focus comes
// in, Ctrl+A selects what the box shows, the keys replace it (Delete when
// `text` is empty). Every keystroke reaches the box's own handlers, so a box
// that reacts to each key is tested as used. The box reads the text when it
// is left or its dialog is accepted.
inline void Type(QLineEdit* box, const QString& text) {
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isEnabled() && !box->isReadOnly()) << box->objectName().toStdString();
  Enter(box);
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty())
    QTest::keyClick(box, Qt::Key_Delete);
  else
    QTest::keyClicks(box, text);
}

// Types into `box` as a user does also when a switch of `form` keeps it
// closed: the radio button or check box that opens it is turned, the text
// typed and the box left, and the switch turned back (the box keeps what
// was typed).
inline void TypeBehindSwitch(QWidget& form, QLineEdit* box, const QString& text) {
  ASSERT_NE(box, nullptr);
  if (box->isEnabled()) return Type(box, text);
  for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
    if (!b->isCheckable() || b->isChecked() || !b->isEnabled()) continue;
    QAbstractButton* before = b->group() ? b->group()->checkedButton() : nullptr;
    if (!b->group() && b->autoExclusive() && b->parentWidget())
      for (QAbstractButton* other : b->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        if (other->autoExclusive() && other->isChecked()) before = other;
    b->click();
    const bool opened = box->isEnabled();
    if (opened) {
      Type(box, text);
      Leave(box);
    }
    if (before)
      before->click();
    else
      b->click();
    if (opened) return;
  }
  ADD_FAILURE() << "no switch opens " << box->objectName().toStdString();
}

// Runs the posted events (the cell editors commit Enter that way, and a
// refused entry's warning comes after its edit) and the deferred deletions,
// so an editor destroyed under a commit shows at once.
inline void SettleEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Turns the pages of the tab widgets above `w` to it.
inline void RevealPage(QWidget* w) {
  for (QWidget* page = w; page; page = page->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr)
      tabs->setCurrentWidget(page);
  }
}

// Opens the editor of a grid's `cell` with F2, as a user does; null when
// none opens.
inline QWidget* OpenCell(QAbstractItemView* view, const QModelIndex& cell) {
  RevealPage(view);
  GiveFocus(view);
  view->setCurrentIndex(cell);
  SettleEvents();
  QTest::keyClick(view, Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  if (!editor || editor == view || !view->viewport()->isAncestorOf(editor)) return nullptr;
  return editor;
}

// Types characters beyond ASCII as a keyboard gives them: as a key's text.
inline void TypeAnyText(QWidget* box, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80)
      QTest::keyClick(box, char(ch.unicode()));
    else
      QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// Renders `w` into build/tests/screenshots/<name>.png.
inline void Screenshot(QWidget* w, const QString& name) {
  w->show();
  Screenshot(*w, name);
}

// The Qt warnings given while one lives ("commitData called with an editor
// that does not belong to this view", say), in `given`.
class TQtWarnings final {
 public:
  TQtWarnings() {
    s_current = this;
    s_previous = qInstallMessageHandler(&TQtWarnings::Take);
  }
  ~TQtWarnings() {
    qInstallMessageHandler(s_previous);
    s_current = nullptr;
  }
  TQtWarnings(const TQtWarnings&) = delete;
  TQtWarnings& operator=(const TQtWarnings&) = delete;
  QStringList given;

 private:
  static void Take(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && s_current) s_current->given << message;
    if (s_previous) s_previous(type, context, message);
  }
  static inline QtMessageHandler s_previous = nullptr;
  static inline TQtWarnings* s_current = nullptr;
};

class EditorTest : public ProgramTest {
 protected:
  void SetUp() override {
    Start();
    m_main->resize(1100, 720);
    m_fixture = m_sandbox.Path("home/fixture.val");
    MakeFixture(m_fixture);
  }

  // A valuation with a tenant, two capitalisation types, a cost and a lease.
  static void MakeFixture(const QString& path) {
    TKelvo k;
    k.NewFromTemplate(QString());
    PDataSet* p = k.PropertyTable();
    p->First();
    p->Edit();
    p->FieldByName("Name")->SetAsString("Fixture House");
    p->FieldByName("ValuationDate")->SetAsDate(20240101);
    p->Post();
    AddFixtureRecord(k.TenantTable(), "Smith", [](PDataSet* t) {
      t->FieldByName("Number")->SetAsString("12");
      t->FieldByName("CurrentRent")->SetAsFloat(100000);
      t->FieldByName("TotERV")->SetAsFloat(120000);
      t->FieldByName("Gearing")->SetAsFloat(100);
      t->FieldByName("RentReviewDate")->SetAsDate(20260101);
      t->FieldByName("LeaseExpiryDate")->SetAsDate(20340101);
      t->FieldByName("Frequency")->SetAsInteger(5);
      t->FieldByName("Amount1")->SetAsString("current");
      t->FieldByName("Date2")->SetAsString("rrd");
      t->FieldByName("Amount2")->SetAsString("erv");
      t->FieldByName("Area1")->SetAsFloat(1000);
      t->FieldByName("ActionName1")->SetAsString("Retail");
      t->FieldByName("ActionPerc1")->SetAsFloat(100);
    });
    AddFixtureRecord(k.CaptypeTable(), "Retail",
                     [](PDataSet* t) { t->FieldByName("CurrentRate")->SetAsFloat(6.5); });
    AddFixtureRecord(k.CaptypeTable(), "Office");
    AddFixtureRecord(k.CostTable(), "Insurance",
                     [](PDataSet* t) { t->FieldByName("Amount")->SetAsFloat(1500.25); });
    AddFixtureRecord(k.LeaseTable(), "Head Lease",
                     [](PDataSet* t) { t->FieldByName("HeadRent3")->SetAsString("2,500"); });
    ASSERT_TRUE(k.SaveToFile(path));
  }

  TProjectForm* Open(const QString& file) {
    m_main->OpenFile(file);
    return m_main->FindProjectForm(file);
  }

  // The node of record `name` in `group` ("" for the property node).
  static QTreeWidgetItem* Node(TProjectForm* form, const QString& group, const QString& name) {
    QTreeWidget* tree = form->Tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = tree->topLevelItem(i);
      if (group.isEmpty()) return top;
      if (top->text(0) != group) continue;
      for (int c = 0; c < top->childCount(); ++c)
        if (top->child(c)->text(0) == name) return top->child(c);
    }
    return nullptr;
  }

  // Saves the window, closes it and opens the file again.
  TProjectForm* SaveAndReopen(TProjectForm* form) {
    EXPECT_TRUE(form->Save());
    form->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Open(m_fixture);
  }

  QString m_fixture;
};

template <typename T>
T* Find(QWidget& w, const char* name) {
  T* child = w.findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Presses OK on the dialog after `change` ran on it.
inline std::function<int(QDialog&)> ChangeAndOk(std::function<void(QDialog&)> change) {
  return [change](QDialog& d) {
    change(d);
    d.accept();
    return d.result();
  };
}

#endif  // DRAVIK_EDITORS_TESTS_EDITORFIXTURE_H
