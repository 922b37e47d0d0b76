// The preview's File > Design, worked by keys: a working copy the report
// would refuse is not saved over the report's file (once it was, and the
// report was refused until the file was mended by hand); the refusal names
// the line, and once the copy is mended Save writes it and the preview shows
// it.

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "DesignerFrm.h"
#include "FileUtil.h"
#include "OutputFixture.h"
#include "PreviewFrm.h"
#include "Report.h"
#include "ValuationBuilder.h"

namespace {

class DesignerSaveTest : public OutputTest {};

// Shows `w` as the active window, as Exec does, and presses `key` where the
// focus then is.
void PressIn(QWidget& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  if (!w.isVisible()) w.show();
  // The offscreen desktop gives the keys back to the window of a menu that
  // just closed: take them.
  QCoreApplication::processEvents();
  if (QApplication::activeWindow() != &w) {
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
  }
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus && focus->window() == &w ? focus : &w, key, modifiers);
}

// Tabs to the designer's Save button, as a user does, and presses it.
void PressSave(QWidget& designer) {
  auto* save = designer.findChild<QPushButton*>("Save");
  ASSERT_NE(save, nullptr);
  for (int i = 0; i < 8 && QApplication::focusWidget() != save; ++i) PressIn(designer, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), save) << "Tab never reached Save";
  PressIn(designer, Qt::Key_Space);
}

TEST_F(DesignerSaveTest, ASaveTheReportWouldRefuseKeepsTheFile) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString file = m_sandbox.Path("bin/reports/tenantschedule.frf");
  QByteArray before;
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &before));
  // The working copy, edited in the text editor: line 42 names a field the
  // tenants do not have.
  const QByteArray bad = QByteArray(before).replace("\"[Tenants.Name]\" wrap", "\"[Tenants.Nosuch]\" wrap");
  ASSERT_NE(bad, before);
  m_desktop.onEdit = [&](const QString& copy) { kelvo::WriteFileAtomically(copy, bad); };
  const QByteArray mended = QByteArray(before).replace("report \"Tenant Schedule\"", "report \"Tenants\"");
  QString title;
  int pages = -1;
  QByteArray afterRefusal;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& preview = dynamic_cast<TPreviewForm&>(d);
    m_prompt.dialogs.push_back([&](QDialog& designer) {
      const QString copy = dynamic_cast<TDesignerForm&>(designer).WorkingCopy();
      PressSave(designer);  // refused
      kelvo::ReadWholeFile(file, &afterRefusal);
      // Mended in the editor, saved again.
      kelvo::WriteFileAtomically(copy, mended);
      PressSave(designer);
      PressIn(designer, Qt::Key_Escape);
      return designer.result();
    });
    PressIn(preview, Qt::Key_F, Qt::AltModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_NE(menu, nullptr) << "Alt+F opened no menu";
    if (menu) QTest::keyClick(menu, Qt::Key_D);  // File > Design
    title = preview.windowTitle();
    pages = preview.PageCount();
    preview.hide();
    return int(QDialog::Rejected);
  });
  m_main->Action("ReportTenantSchedule")->trigger();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  ASSERT_EQ(m_prompt.messages.size(), 1u) << m_prompt.MessageTexts().join('\n').toStdString();
  const auto& refused = m_prompt.messages[0];
  EXPECT_EQ(refused.kind, MsgKind::Error);
  EXPECT_EQ(refused.caption, "Report");
  EXPECT_TRUE(refused.text.startsWith(
      "The report is not saved: line 42: the field Tenants.Nosuch does not exist; the table Tenants has TenantID, Name, "))
      << refused.text.toStdString();
  EXPECT_TRUE(refused.text.endsWith("\n\n" + file + " is kept as it was.")) << refused.text.toStdString();
  EXPECT_EQ(afterRefusal, before);
  QByteArray now;
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &now));
  EXPECT_EQ(now, mended);
  EXPECT_GE(pages, 1);  // prepared again from the mended layout
}

}  // namespace
