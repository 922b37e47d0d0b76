// The search window: criteria taken from its edits, results in its list,
// "Search complete", and a cancel given from the list's own button while the
// worker is held at a chosen file.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../../tests/TestSupport.h"
#include "../../../Kelvo/tests/ValFiles.h"
#include "FindFrm.h"

namespace {

class FindFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = m_dir.path() + "/";
    for (int i = 0; i < 12; ++i) {
      const QString name = root + QString("sub%1/v%2.val").arg(i % 2).arg(i);
      QDir().mkpath(QFileInfo(name).path());
      ASSERT_TRUE(valfiles::Write(name, {{"Name", i % 3 == 0 ? "Smith House" : "Other"}, {"Region", "North"}}));
      if (i % 3 == 0) smiths << name;
    }
  }
  QTemporaryDir m_dir;
  QString root;
  QStringList smiths;
  ScriptedPrompter prompter;
};

TEST_F(FindFormTest, SearchFillsTheListAndSaysComplete) {
  TFindForm form(root);
  form.TextEdit()->setText("  smith \t");
  form.RunSearch();
  EXPECT_EQ(form.TextEdit()->text(), "smith");  // trimmed back into the edit
  QStringList got = form.Results();
  got.sort();
  smiths.sort();
  EXPECT_EQ(got, smiths);
  EXPECT_EQ(prompter.MessageTexts(), QStringList{"Search complete"});
  EXPECT_EQ(form.FindButton()->text(), "Find");

  // Open takes the selected result; Delete removes one from the list only.
  form.ResultList()->setCurrentRow(1);
  const QString second = form.ResultList()->item(1)->text();
  form.DeleteExecute();
  EXPECT_EQ(form.Results().size(), smiths.size() - 1);
  EXPECT_TRUE(QFile::exists(second));
  form.ResultList()->setCurrentRow(0);
  form.OpenExecute();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.ChosenFile(), form.Results().front());
}

TEST_F(FindFormTest, CancelAtAChosenFileKeepsEarlierResults) {
  TFindForm form(root);
  form.SubfoldersBox()->setChecked(true);
  form.PortfolioEdit(2)->setText("north");  // every file matches
  QStringList seen;
  const int stopAt = 5;
  form.SetFileHook([&](TFindThread& worker, const QString& path) {
    seen << path;
    if (seen.size() == stopAt + 1) {
      // The user presses Cancel while this file is in hand.
      QMetaObject::invokeMethod(form.FindButton(), &QPushButton::click, Qt::QueuedConnection);
      worker.WaitForTerminate();
    }
  });
  form.RunSearch();
  EXPECT_EQ(form.FindButton()->text(), "Find");
  EXPECT_TRUE(prompter.messages.empty());  // not complete
  EXPECT_EQ(form.Results(), seen.mid(0, stopAt));  // the file in hand when cancelled is dropped
  form.RunSearch();                                 // waits for the old worker, then searches again
  EXPECT_EQ(form.Results().size(), 12);
}

// With criteria, a file cut short is neither a result nor passed over
// unsaid: the search names it and where it ends, also one cut inside its
// first record's header, of which nothing loads, one whose reading stops
// early and one holding records this version does not keep. An older
// file, whose last record is shorter, is searched as whole.
TEST_F(FindFormTest, AFileCutShortIsNamedAsNotSearched) {
  const QString folder = root + "damaged/";
  QDir().mkpath(folder);
  ASSERT_TRUE(valfiles::Write(folder + "whole.val", {{"Name", "Smith House"}}, {{{"Name", "Unit 1"}}}));
  ASSERT_TRUE(valfiles::WriteCutAndOlder(folder + "whole.val", folder + "cut.val", folder + "older.val"));
  ASSERT_TRUE(valfiles::WriteBytes(folder + "head.val",
                                   valfiles::CutInFirstHeader(valfiles::ReadBytes(folder + "whole.val"))));
  ASSERT_TRUE(valfiles::WriteBytes(folder + "flipped.val", valfiles::ExampleFlippedAt138()));
  // The example's last record (a cost at 24148) of kind 4.
  ASSERT_TRUE(valfiles::WriteBytes(folder + "kind4.val", valfiles::SetWord(valfiles::ExampleBytes(), 24148, 4)));
  TFindForm form(folder);
  QTest::keyClicks(form.TextEdit(), "smith");
  form.RunSearch();
  QStringList got = form.Results();
  got.sort();
  EXPECT_EQ(got, (QStringList{folder + "older.val", folder + "whole.val"}));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, MsgKind::Warning);
  QStringList damaged = prompter.messages[0].text.split('\n');
  damaged.sort();  // in the order the search met them
  EXPECT_EQ(damaged, (QStringList{folder + "cut.val: it ends inside a tenant record",
                                  folder + "flipped.val: record 2 (at byte 5515) gives its size as 0: reading "
                                           "stops there, 18853 bytes before the end of the file",
                                  folder + "head.val: it ends inside the header of a record",
                                  folder + "kind4.val: it holds records this version does not keep: record 9 "
                                           "(of kind 4, at byte 24148)",
                                  "Search complete. These files were not searched, as this version cannot read them whole:"}));
}

}  // namespace
