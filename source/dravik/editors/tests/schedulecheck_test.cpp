// The tenant schedule's cell editor across a message of the main window: F7
// (Check) while a cell is being edited shows its message over the schedule;
// once it is closed, Return in the editor commits the cell once, to its own
// view, and moves on.

#include <QLineEdit>
#include <QPointer>
#include <QTableView>

#include "EditorFixture.h"
#include "TenantScheduleFrm.h"
#include "TenantScheduleModel.h"

namespace {

using ScheduleCol = TTenantScheduleModel::Column;

class TenantScheduleCheck : public EditorTest {};

// The message of Check took the application's focus away from the schedule
// and gave it back to no widget; the keys still reach the cell's editor. Enter
// then closed the editor at once, and the editor's own commit that Qt had
// posted reached the view after it had let the editor go ("commitData called
// with an editor that does not belong to this view"), the typed value kept
// only by chance of the close.
TEST_F(TenantScheduleCheck, ReturnAfterCheckMessageCommitsTheCellOnceAndMovesOn) {
  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  m_main->show();
  m_prompt.modalMessages = true;  // the check's message as a real box, closed by its OK button
  TQtWarnings warnings;
  m_prompt.dialogs.push_back([this](QDialog& d) {
    auto& form = static_cast<TTenantScheduleForm&>(d);
    TTenantScheduleModel* m = form.Model();
    QTableView* view = form.View();
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    int smith = -1;
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->data(m->index(r, ScheduleCol::Name), Qt::DisplayRole).toString() == "Smith") smith = r;
    if (smith < 0) {
      ADD_FAILURE() << "no Smith";
      return 0;
    }
    // Tools > Check from the main window, whose message is closed by its
    // button; the application's focus stays with the main window, while the
    // keys go on to the schedule (as the walk's keys go to the window that
    // last had the platform's focus).
    m_main->activateWindow();
    QCoreApplication::processEvents();
    QTest::keyClick(m_main.get(), Qt::Key_F7);
    QCoreApplication::processEvents();
    view->setCurrentIndex(m->index(smith, ScheduleCol::Area));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    QPointer<QLineEdit> editor;
    for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
      if (e->isVisible()) editor = e;
    if (!editor) {
      ADD_FAILURE() << "no cell editor";
      return 0;
    }
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "1750");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m->data(m->index(smith, ScheduleCol::Area), TTenantScheduleModel::RawValueRole).toDouble(), 1750);
    EXPECT_EQ(view->currentIndex(), m->index(smith, ScheduleCol::CurrentRent));
    d.reject();
    return d.result();
  });
  window->ShowTenantSchedule();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  QStringList texts;
  for (const auto& shown : m_prompt.messages) texts << shown.text;
  EXPECT_EQ(texts, QStringList{"No errors found."});
  EXPECT_FALSE(warnings.given.join('\n').contains("does not belong to this view")) << warnings.given.join('\n').toStdString();
}

}  // namespace
