// The manifest of a backup folder: the checksum of each table file against
// the published CRC-32C check value, the text written and read back, and
// manifests that are cut, altered or hostile refused naming their line; the
// folders a backup may write into.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "DBBackupFolder.h"

namespace {

void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(BackupManifestTest, TableFilesAreDescribedBySizeAndChecksum) {
  QTemporaryDir dir;
  Write(dir.filePath("TLookup.zr1"), "123456789");
  // 3 MB + 5 bytes: whole 8-byte words, several reads of the file and an odd tail
  Write(dir.filePath("TValuationData.zr1"), QByteArray(3 * 1024 * 1024 + 5, char(0xA5)));
  Write(dir.filePath("notes.txt"), "not a table");
  const auto tables = backupfolder::DescribeTables(dir.path());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].file, "TLookup.zr1");
  EXPECT_EQ(tables[0].size, 9);
  EXPECT_EQ(tables[0].sum.toHex(), "e3069283");  // the CRC-32C check value of "123456789" (RFC 3720)
  EXPECT_EQ(tables[1].size, 3 * 1024 * 1024 + 5);
  // The last byte changed changes the sum, the size staying.
  Write(dir.filePath("TValuationData.zr1"), QByteArray(3 * 1024 * 1024 + 4, char(0xA5)) + "Z");
  const auto changed = backupfolder::DescribeTables(dir.path());
  EXPECT_EQ(changed[1].size, tables[1].size);
  EXPECT_NE(changed[1].sum, tables[1].sum);
}

TEST(BackupManifestTest, WrittenAndReadBackOrRefusedNamingTheLine) {
  backupfolder::Manifest m;
  m.generation = backupfolder::NewGeneration();
  EXPECT_NE(m.generation, backupfolder::NewGeneration());
  m.made = "2026-12-14T00:00:00Z";
  m.tables = {{"TProperty.zr1", 4096, QByteArray::fromHex("0a0b0c0d")},
              {"Odd name.zr1", 0, QByteArray::fromHex("00000000")}};
  QString why;
  const auto back = backupfolder::Decode(backupfolder::Encode(m), &why);
  ASSERT_TRUE(back) << why.toStdString();
  EXPECT_EQ(back->generation, m.generation);
  EXPECT_EQ(back->made, m.made);
  EXPECT_EQ(back->tables, m.tables);

  const QByteArray good = backupfolder::Encode(m);
  struct Case {
    QByteArray bytes;
    const char* says;
  };
  const QByteArray head = "KelvoTessivar backup manifest 1\ngeneration " + m.generation + "\n";
  for (const Case& c : {
           Case{good.left(good.size() - 4), "the manifest ends early"},
           Case{"something else\n", "line 1: not a backup manifest"},
           Case{head + "table 12 0a0b0c0d ../../etc/x.zr1\nend\n", "line 3: not a table file name"},
           Case{head + "table 12 0a0b0c0d TSystem.dat\nend\n", "line 3: not a table file name"},
           Case{head + "table -1 0a0b0c0d T.zr1\nend\n", "line 3: the size is not a number"},
           Case{head + "table 12 0a0b0c T.zr1\nend\n", "line 3: the checksum is not 8 hex digits"},
           Case{head + "table 12 0a0b0c0d\nend\n", "line 3: a table needs"},
           Case{head + "end\n", "no tables"},
           Case{"KelvoTessivar backup manifest 1\ngeneration xyz\nend\n", "line 2: the generation"},
           Case{head + "tables 1\nend\n", "line 3: unknown entry"},
       }) {
    SCOPED_TRACE(c.bytes.toStdString());
    why.clear();
    EXPECT_FALSE(backupfolder::Decode(c.bytes, &why));
    EXPECT_TRUE(why.contains(c.says)) << why.toStdString();
  }
}

// A backup goes only into a new or empty folder or over an earlier backup
// (whole, or killed part-way): never over a database's tables or other files.
TEST(BackupTargetTest, OnlyAnEmptyFolderOrAnEarlierBackupTakesOne) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // in the target; "-" alone: no target at all
    const char* refused;             // the start of the refusal; empty: taken
  };
  const Case cases[] = {
      {"no folder yet", {"-"}, ""},
      {"an empty folder", {}, ""},
      {"an earlier backup", {"TProperty.zr1", "KelvoTessivar.manifest"}, ""},
      {"a backup killed part-way", {"TProperty.zr1", "KelvoTessivar.incomplete"}, ""},
      {"a database's tables", {"TProperty.zr1", "TSystem.zr1"}, "it holds a database's tables that are not a backup"},
      {"a hidden table file", {".TProperty.zr1"}, "it holds a database's tables that are not a backup"},
      {"other files", {"letter.odt"}, "it holds other files"},
      {"a folder inside", {"sub/"}, "it holds other files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    if (!(c.files.size() == 1 && QString(c.files[0]) == "-")) {
      ASSERT_TRUE(QDir().mkpath(target));
      for (const QString name : c.files) {
        if (name.endsWith('/'))
          ASSERT_TRUE(QDir().mkpath(target + '/' + name));
        else
          Write(target + '/' + name, "x");
      }
    }
    const QString refusal = backupfolder::TargetRefusal(target);
    if (c.refused[0] == 0)
      EXPECT_EQ(refusal, QString());
    else
      EXPECT_TRUE(refusal.startsWith(c.refused)) << refusal.toStdString();
  }
  QTemporaryDir dir;
  Write(dir.filePath("file"), "x");
  EXPECT_EQ(backupfolder::TargetRefusal(dir.filePath("file")), "it is a file, not a folder");
}

}  // namespace
