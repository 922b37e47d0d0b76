// The file search's worker: where it looks, what matches, and that a stop
// takes effect before the next file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <mutex>

#include "FindThread.h"
#include "ValFiles.h"

namespace {

TEST(FindMatch, ContainsTextFoldsOnlyAsciiLetters) {
  struct Case {
    const char* criterion;
    const char* value;
    bool match;
  } cases[] = {
      {"smith", "J SMITH LTD", true},  {"", "anything", true},      {"north", "North West", true},
      {"north", "Northern", true},     {"north", "South", false},   {"x", "", false},
      {"\xc3\xa9", "\xc3\x89", false},  // é and É: only A to Z compare without case
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContainsText(QString::fromUtf8(c.criterion), QString::fromUtf8(c.value)), c.match)
        << c.criterion << " in " << c.value;
  EXPECT_EQ(TrimCriterion(QStringLiteral(" \t smith\r\n ")), "smith");
}

TEST(FindMatch, FolderTextGivesFolderAndMask) {
  // A dot anywhere in a text that names no folder makes its last part the
  // mask, so the texts that name no folder are fixed ones: the temporary
  // folder's path may hold a dot ("/tmp/x.dir") and would change them.
  const QString absent = QStringLiteral("/no-such-kelvo-folder/");
  QTemporaryDir dir;
  const QString root = dir.path() + "/";
  QDir(root).mkpath("2010.Q1");
  struct Case {
    QString text;
    QString folder;
    QString mask;
  } cases[] = {
      {absent + "Vals", absent + "Vals/", "*.val"},            // no dot: a folder
      {absent + "Vals/*.v*", absent + "Vals/", "*.v*"},        // mask given
      {"/no.such/Vals", "/no.such/", "Vals"},                  // a dot in any part
      {root + "2010.Q1", root + "2010.Q1/", "*.val"},          // an existing folder, dot or not
      {absent + "Vals/2010.Q1", absent + "Vals/", "2010.Q1"},  // not a folder: a file name
      {"", root, "*.val"},                                     // empty: the home folder
  };
  for (const Case& c : cases) {
    const TSearchSpec spec = SplitSearchFolder(c.text, root);
    EXPECT_EQ(spec.folder, QDir::cleanPath(c.folder) + "/") << c.text.toStdString();
    EXPECT_EQ(spec.mask, c.mask) << c.text.toStdString();
  }
  EXPECT_TRUE(MatchesMask("a.VAL", "*.val"));
  EXPECT_FALSE(MatchesMask("a.val.bak", "*.val"));
}

// A tree of 1,000 files: the kinds of valuation below, repeated round the
// folders, plus files and folders the search must pass over.
class FindTree : public ::testing::Test {
 protected:
  enum Kind { kNorthRetailSmith, kNorthernOffice, kSouthRemarks, kSmithfield, kPlain, kUnreadable, kKinds };

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    root = m_dir.path() + "/tree/";
    const QString kinds = m_dir.path() + "/kinds/";
    QDir().mkpath(kinds);
    using valfiles::Fields;
    ASSERT_TRUE(valfiles::Write(kinds + "0", {{"Name", "High St"}, {"Region", "North West"}, {"Sector", "Retail"}},
                                {{{"Name", "J SMITH LTD"}}}));
    ASSERT_TRUE(valfiles::Write(kinds + "1", {{"Name", "Tower"}, {"Region", "Northern"}, {"Sector", "Office"}},
                                {{{"Name", "Acme"}, {"Note", "smith"}}}));  // Note is not searched
    ASSERT_TRUE(valfiles::Write(kinds + "2", {{"Name", "Quay"}, {"Region", "South"}},
                                {{{"Name", "Blue"}, {"Remarks", "ex Smith unit"}}}));
    ASSERT_TRUE(valfiles::Write(kinds + "3", {{"Name", "Smithfield"}, {"Region", "Midlands"}}));
    ASSERT_TRUE(valfiles::Write(kinds + "4", {{"Name", "Plain"}, {"Number", "P1"}}));
    QFile bad(kinds + "5");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a valuation, smith north");
    bad.close();

    for (int i = 0; i < 1000; ++i) {
      const QString folder = root + QString("d%1/e%2/").arg(i % 7).arg(i % 3);
      QDir().mkpath(folder);
      const QString path = folder + QString("f%1.val").arg(i);
      ASSERT_TRUE(QFile::copy(kinds + QString::number(i % kKinds), path));
      kindOf[path] = i % kKinds;
    }
    // Passed over: other masks, hidden files and folders, a link loop.
    QFile::copy(kinds + "0", root + "d0/notes.txt");
    QFile::copy(kinds + "0", root + "d0/.hidden.val");
    QDir().mkpath(root + ".cache");
    QFile::copy(kinds + "0", root + ".cache/x.val");
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(root + "d1/e0/loop").constData()), 0);
  }

  QSet<QString> Expected(std::initializer_list<int> kinds) const {
    QSet<QString> out;
    for (auto it = kindOf.begin(); it != kindOf.end(); ++it)
      if (std::find(kinds.begin(), kinds.end(), it.value()) != kinds.end()) out.insert(it.key());
    return out;
  }

  // Runs a search on this thread; the results in order found.
  QStringList Search(const TFindCriteria& c, TFindThread::FileHook hook = {}, int* examined = nullptr) {
    QStringList found;
    TFindThread worker(c, root, [&](const QString& p) { found << p; });
    worker.SetFileHook(std::move(hook));
    worker.Run();
    if (examined) *examined = worker.FilesExamined();
    EXPECT_TRUE(worker.Done());
    return found;
  }

  QTemporaryDir m_dir;
  QString root;
  QMap<QString, int> kindOf;
};

TEST_F(FindTree, CriteriaGiveExactlyTheMatchingFiles) {
  TFindCriteria all;
  all.folder = root;
  QStringList found = Search(all);
  EXPECT_EQ(found.size(), 1000);  // each once, through the loop too; unreadable files by name
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()), Expected({0, 1, 2, 3, 4, 5}));

  TFindCriteria text;
  text.folder = root;
  text.text = "smith";
  found = Search(text);  // property only
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()), Expected({kSmithfield}));
  text.searchTenant = true;
  found = Search(text);
  EXPECT_EQ(found.size(), Expected({kNorthRetailSmith, kSouthRemarks, kSmithfield}).size());
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()), Expected({kNorthRetailSmith, kSouthRemarks, kSmithfield}));
  text.searchProperty = false;
  text.searchTenant = false;
  EXPECT_TRUE(Search(text).isEmpty());  // neither box: no file matches a text

  TFindCriteria region;
  region.folder = root;
  region.portfolio[2] = "north";  // Region
  found = Search(region);
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()), Expected({kNorthRetailSmith, kNorthernOffice}));
  region.portfolio[1] = "retail";  // Sector as well: both must match
  found = Search(region);
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()), Expected({kNorthRetailSmith}));

  TFindCriteria flat;  // without sub-folders the root holds no valuation
  flat.folder = root;
  flat.subfolders = false;
  EXPECT_TRUE(Search(flat).isEmpty());
  flat.folder = root + "d3/e1/*1.val";
  found = Search(flat);
  for (const QString& p : found) EXPECT_TRUE(p.endsWith("1.val")) << p.toStdString();
  EXPECT_FALSE(found.isEmpty());
}

TEST_F(FindTree, FolderFilesComeBeforeSubFolders) {
  QFile::copy(kindOf.firstKey(), root + "d2/top.val");
  TFindCriteria c;
  c.folder = root + "d2";
  const QStringList found = Search(c);
  ASSERT_FALSE(found.isEmpty());
  EXPECT_EQ(found.front(), root + "d2/top.val");
}

TEST_F(FindTree, StopAtAChosenFileEndsBeforeTheNext) {
  TFindCriteria c;
  c.folder = root;
  c.text = "smith";
  c.searchTenant = true;
  for (int stopAt : {0, 1, 417, 999}) {
    QStringList seen;
    int examined = 0;
    const QStringList found = Search(
        c,
        [&](TFindThread& worker, const QString& path) {
          seen << path;
          if (seen.size() == stopAt + 1) worker.Terminate();
        },
        &examined);
    EXPECT_EQ(seen.size(), stopAt + 1);  // the file in hand completes; no other is opened
    EXPECT_EQ(examined, stopAt + 1);
    QStringList expected;
    for (const QString& p : seen)
      if (Expected({kNorthRetailSmith, kSouthRemarks, kSmithfield}).contains(p)) expected << p;
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
