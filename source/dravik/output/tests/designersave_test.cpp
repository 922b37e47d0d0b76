// The preview's File > Design, worked by keys: a working copy the report
// would refuse is not saved over the report's file (once it was, and the
// report was refused until the file was mended by hand); the refusal names
// the line, and once the copy is mended Save writes it and the preview shows
// it at once. Closing the designer with an edited working copy asks Save,
// Discard or Cancel (once it closed without a word and deleted the copy,
// and the edit was lost).

#include <gtest/gtest.h>

#include <QDir>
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

// Tabs to the designer's button `name`, as a user does, and presses it.
void PressButton(QWidget& designer, const char* name) {
  auto* button = designer.findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr);
  for (int i = 0; i < 8 && QApplication::focusWidget() != button; ++i) PressIn(designer, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), button) << "Tab never reached " << name;
  PressIn(designer, Qt::Key_Space);
}
void PressSave(QWidget& designer) { PressButton(designer, "Save"); }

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
  QString title, titleAtSave;
  int pages = -1;
  QByteArray afterRefusal;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& preview = dynamic_cast<TPreviewForm&>(d);
    m_prompt.dialogs.push_back([&](QDialog& designer) {
      const QString copy = dynamic_cast<TDesignerForm&>(designer).WorkingCopy();
      PressSave(designer);  // refused
      kelvo::ReadWholeFile(file, &afterRefusal);
      // Mended in the editor, saved again: the preview behind shows it.
      kelvo::WriteFileAtomically(copy, mended);
      PressSave(designer);
      titleAtSave = preview.Prepared().title;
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
  EXPECT_EQ(titleAtSave, "Tenants");  // prepared again at the save, the designer still open
  EXPECT_GE(pages, 1);
}

// Close in the designer, by keys, once the working copy was edited, as the
// text editor leaves it, and each answer to the question: the layout and the
// working copy as chosen. A refused save and Cancel keep the designer open
// with the copy as edited; Escape then asks again and Discard closes it.
TEST_F(DesignerSaveTest, ClosingAnEditedCopyAsks) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString file = m_sandbox.Path("bin/reports/tenantschedule.frf");
  QByteArray original;
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &original));
  const QByteArray retitled = QByteArray(original).replace("report \"Tenant Schedule\"", "report \"Tenants\"");
  const QByteArray unknownField =
      QByteArray(original).replace("\"[Tenants.Name]\" wrap", "\"[Tenants.Currnt]\" wrap");
  ASSERT_NE(retitled, original);
  ASSERT_NE(unknownField, original);
  const QString refusal = "The report is not saved: line 42: the field Tenants.Currnt does not exist; ";
  const struct {
    const char* name;
    QByteArray edit;                // the working copy as the editor saved it
    std::vector<Answer> answers;    // to the question on Close
    bool openAfterClose;            // the designer still open
    QByteArray layout;              // the report's file at the end
    QString message;                // the start of the one message shown, if any
  } cases[] = {
      {"Save", retitled, {Answer::Yes}, false, retitled, {}},
      {"Save refused", unknownField, {Answer::Yes}, true, original, refusal},
      {"Discard", retitled, {Answer::No}, false, original, {}},
      {"Cancel", retitled, {Answer::Cancel}, true, original, {}},
      {"nothing edited", original, {}, false, original, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kelvo::WriteFileAtomically(file, original));
    m_prompt.messages.clear();
    m_prompt.questions.clear();
    m_prompt.questionKinds.clear();
    m_desktop.onEdit = [&](const QString& copy) { kelvo::WriteFileAtomically(copy, c.edit); };
    QString copy, title;
    bool openAfterClose = false;
    QByteArray copyAfterClose;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& preview = dynamic_cast<TPreviewForm&>(d);
      m_prompt.dialogs.push_back([&](QDialog& designer) {
        copy = dynamic_cast<TDesignerForm&>(designer).WorkingCopy();
        for (Answer a : c.answers) m_prompt.answers.push_back(a);
        PressButton(designer, "Close");
        openAfterClose = designer.isVisible();
        kelvo::ReadWholeFile(copy, &copyAfterClose);
        if (designer.isVisible()) {
          m_prompt.answers.push_back(Answer::No);  // Discard
          PressIn(designer, Qt::Key_Escape);
          EXPECT_FALSE(designer.isVisible()) << "Escape and Discard did not close the designer";
        }
        return designer.result();
      });
      PressIn(preview, Qt::Key_F, Qt::AltModifier);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      EXPECT_NE(menu, nullptr) << "Alt+F opened no menu";
      if (menu) QTest::keyClick(menu, Qt::Key_D);  // File > Design
      title = preview.Prepared().title;
      preview.hide();
      return int(QDialog::Rejected);
    });
    m_main->Action("ReportTenantSchedule")->trigger();
    EXPECT_TRUE(m_prompt.dialogs.empty());
    EXPECT_TRUE(m_prompt.answers.empty());
    ASSERT_FALSE(copy.isEmpty());
    // The question, as an editor asks it, names the file and the copy.
    QStringList asked{"Do you want to save the changes you made to tenantschedule.frf?\n\nThe working copy: " +
                      QDir::toNativeSeparators(copy)};
    if (c.edit == original) asked.clear();
    if (c.openAfterClose) asked << asked.front();  // asked again on Escape
    EXPECT_EQ(m_prompt.questions.join("\n--\n").toStdString(), asked.join("\n--\n").toStdString());
    for (Ask kind : m_prompt.questionKinds) EXPECT_EQ(kind, Ask::UnsavedWork);
    EXPECT_EQ(openAfterClose, c.openAfterClose);
    // The copy stays, as edited, until the user has chosen.
    EXPECT_EQ(copyAfterClose, c.openAfterClose ? c.edit : QByteArray());
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the working copy outlived the designer";
    QByteArray layout;
    ASSERT_TRUE(kelvo::ReadWholeFile(file, &layout));
    EXPECT_EQ(layout, c.layout);
    EXPECT_EQ(title, c.layout == retitled ? "Tenants" : "Tenant Schedule");  // what the preview shows
    if (c.message.isEmpty()) {
      EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
    } else {
      ASSERT_EQ(m_prompt.messages.size(), 1u) << m_prompt.MessageTexts().join('\n').toStdString();
      EXPECT_TRUE(m_prompt.messages[0].text.startsWith(c.message)) << m_prompt.messages[0].text.toStdString();
    }
  }
}

}  // namespace
