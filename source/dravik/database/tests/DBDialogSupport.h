// Helpers of the tests of database mode's save, create and welcome dialogs:
// driving a shown dialog as a user does and taking its picture.

#ifndef DRAVIK_DATABASE_TESTS_DBDIALOGSUPPORT_H
#define DRAVIK_DATABASE_TESTS_DBDIALOGSUPPORT_H

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace dbtest {

// Shows the dialog (non-modally) so that it takes clicks and keys.
inline void ShowForInput(QDialog& d) {
  d.show();
  QCoreApplication::processEvents();
}

// Clicks near the left edge, where a radio button or check box has its
// indicator (a click on the empty stretch beside its text does nothing).
inline void Click(QAbstractButton* button) {
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(std::min(8, button->width() / 2), button->height() / 2));
}

// Chooses "Priority n" with the keyboard: Home, then Down n-1 times.
inline void ChoosePriority(QComboBox* combo, int priority) {
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 1; i < priority; ++i) QTest::keyClick(combo, Qt::Key_Down);
}

// Types the text key by key. A character beyond ASCII comes as the key
// event of a keyboard that has it: no key code, the character as its text
// (a pair of surrogates as one character).
inline void KeyClicks(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].unicode() < 0x80) {
      QTest::keyClick(widget, text[i].toLatin1());
      continue;
    }
    const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString typed = text.mid(i, units);
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, typed, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, typed, Qt::NoModifier);
    i += units - 1;
  }
}

// Replaces an edit's text by typing.
inline void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  KeyClicks(edit, text);
}


}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBDIALOGSUPPORT_H
