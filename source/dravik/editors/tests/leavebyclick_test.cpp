// A number or date box left by a click with an entry it refuses: the
// warning comes once the clicked widget has the focus, so that whatever the
// user does under the warning (here: the clicked widget goes) cannot leave Qt
// giving the focus to a widget that is gone.

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "FieldEdits.h"
#include "Prompter.h"

namespace {

// Takes each message as the user answers it, after she closed the widget
// she had clicked while the warning showed.
class TLeaveByClickPrompter final : public IPrompter {
 public:
  TLeaveByClickPrompter() { SetPrompter(this); }
  ~TLeaveByClickPrompter() override { SetPrompter(nullptr); }
  TLeaveByClickPrompter(const TLeaveByClickPrompter&) = delete;
  TLeaveByClickPrompter& operator=(const TLeaveByClickPrompter&) = delete;

  QStringList texts;
  QPointer<QWidget> clicked;
  bool clickedHadFocus = false;

  void Message(MsgKind, const QString&, const QString& text) override {
    texts << text;
    clickedHadFocus = clicked && clicked->hasFocus() && m_focusIn;
    delete clicked.data();
  }
  Answer Question(const QString&, bool, Ask) override { return Answer::No; }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&, const QString&, const QString&) override {
    return {};
  }
  int Exec(QDialog&) override { return 0; }
  QString FolderName(const QString&, const QString&) override { return {}; }

  bool m_focusIn = false;
};

// Notes the clicked widget's FocusIn, Qt's last word on the focus change.
class TFocusInSeen final : public QObject {
 public:
  explicit TFocusInSeen(bool& seen) : m_seen(seen) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) m_seen = true;
    return false;
  }

 private:
  bool& m_seen;
};

TEST(LeaveByClick, RefusedEntryWarnsOnceTheClickedWidgetHasTheFocus) {
  struct Case {
    const char* name;
    const char* typed;
    const char* warning;
  };
  const Case cases[] = {{"date", "31/02/2031", "Invalid date."}, {"number", "12x", "'12x' is not a valid number."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLeaveByClickPrompter prompt;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QLineEdit* box = nullptr;
    TDateEdit* date = nullptr;
    TNumberEdit* number = nullptr;
    if (QByteArray(c.name) == "date") {
      date = new TDateEdit;
      date->SetDate(QDate(2031, 6, 15));
      box = date;
    } else {
      number = new TNumberEdit(QStringLiteral(",0"), QStringLiteral("0"));
      number->SetValue(250);
      box = number;
    }
    layout->addWidget(box);
    auto* other = new QLineEdit;
    layout->addWidget(other);
    TFocusInSeen seen(prompt.m_focusIn);
    other->installEventFilter(&seen);
    prompt.clicked = other;
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, c.typed);
    QTest::mouseClick(other, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.texts, QStringList{QString::fromLatin1(c.warning)});
    EXPECT_TRUE(prompt.clickedHadFocus);
    EXPECT_TRUE(prompt.clicked.isNull());
    if (date) EXPECT_EQ(date->Date(), QDate(2031, 6, 15));
    if (number) EXPECT_EQ(number->Value(), 250);
  }
}

}  // namespace
