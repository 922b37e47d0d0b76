// TIniFile: the INI behaviour the options files rely on.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>
#include <clocale>

#include "FileUtil.h"
#include "IniFile.h"

namespace {

TIniFile Parse(const char* text) {
  TIniFile ini{QString()};
  ini.FromText(QByteArray(text));
  return ini;
}

TEST(IniFile, NamesIgnoreCaseAndValuesAreTrimmed) {
  TIniFile ini = Parse("[Valuer]\n  vatrate = 15 \n[DEFAULTS]\nVoidPeriod=3\n");
  EXPECT_EQ(ini.ReadFloat("valuer", "VATRate", 17.5), 15.0);
  EXPECT_EQ(ini.ReadInteger("Defaults", "voidperiod", 6), 3);
  EXPECT_TRUE(ini.SectionExists("defaults"));
  EXPECT_FALSE(ini.ValueExists("Defaults", "Missing"));
}

TEST(IniFile, BadOrMissingValuesGiveTheDefault) {
  TIniFile ini = Parse("[S]\nInt=12abc\nFloat=1,5\nBool=yes\nEmpty=\nHex=$10\n");
  struct Case {
    const char* key;
    int expectedInt;
  } cases[] = {{"Int", 7}, {"Bool", 7}, {"Empty", 7}, {"Hex", 7}, {"Missing", 7}};
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("S", c.key, 7), c.expectedInt) << c.key;
  EXPECT_EQ(ini.ReadFloat("S", "Float", 2.25), 2.25);  // a comma is not the file's decimal mark
  EXPECT_TRUE(ini.ReadBool("S", "Bool", true));
  EXPECT_FALSE(ini.ReadBool("S", "Bool", false));
}

TEST(IniFile, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "German locale not installed";
  TIniFile ini{QString()};
  ini.WriteFloat("Valuer", "VATRate", 17.5);
  ini.WriteFloat("Valuer", "MinIRR", -49);
  EXPECT_EQ(ini.ReadString("Valuer", "VATRate", ""), "17.5");
  EXPECT_EQ(ini.ReadString("Valuer", "MinIRR", ""), "-49");
  EXPECT_EQ(ini.ReadFloat("Valuer", "VATRate", 0), 17.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(IniFile, WritesKeepFileOrderAndUntouchedLines) {
  TIniFile ini = Parse("; settings\n[B]\nx=1\n\n[A]\ny=2\n");
  ini.WriteString("a", "Z", "3");      // appended to the existing section [A]
  ini.WriteString("b", "X", "9");      // replaces the value, keeps the key's spelling
  ini.WriteString("C", "k", "v");      // new section at the end
  EXPECT_EQ(ini.ToText(), QByteArray("; settings\n[B]\nx=9\n\n[A]\ny=2\nZ=3\n[C]\nk=v\n"));
  EXPECT_EQ(ini.ReadSections(), QStringList({"B", "A", "C"}));
  EXPECT_EQ(ini.ReadSectionValues("A"), QStringList({"y=2", "Z=3"}));
}

TEST(IniFile, ValuesMayHoldEqualsSignsAndQuotes) {
  TIniFile ini = Parse("[Recent File List]\nFile1=/data/a=b.val\nFile2=\"/data/quoted.val\"\n");
  EXPECT_EQ(ini.ReadString("Recent File List", "File1", ""), "/data/a=b.val");
  EXPECT_EQ(ini.ReadString("Recent File List", "File2", ""), "/data/quoted.val");
}

TEST(IniFile, SaveIsAtomicAndAFailedSaveKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("kt.ini");
  {
    TIniFile ini(path);
    ini.WriteBool("Network", "MultiUser", true);
    ASSERT_TRUE(ini.UpdateFile());
  }
  TIniFile again(path);
  EXPECT_TRUE(again.ReadBool("Network", "MultiUser", false));
  // The folder of the target is gone: the save fails and leaves nothing behind.
  TIniFile lost(dir.filePath("missing/kt.ini"));
  lost.WriteString("S", "k", "v");
  EXPECT_FALSE(lost.UpdateFile());
  EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"kt.ini"}));
}

TEST(IniFile, CrLfFilesAreRead) {
  TIniFile ini = Parse("[Paths]\r\nFiles=/home/v/Files/\r\n");
  EXPECT_EQ(ini.ReadString("Paths", "Files", ""), "/home/v/Files/");
}

TEST(IniFile, TextsAreUtf8AndAWindowsFileIsReadAsWindows1252) {
  // "Caf\xc3\xa9" is UTF-8 for "Café"; "Caf\xe9 \x80" is Windows-1252 for
  // "Café €" (0x80 is the euro sign there).
  TIniFile utf8 = Parse("[PISCES]\nCompany=Caf\xc3\xa9\n");
  EXPECT_EQ(utf8.ReadString("PISCES", "Company", ""), QString::fromUtf8("Caf\xc3\xa9"));
  TIniFile windows = Parse("[PISCES]\r\nCompany=Caf\xe9 \x80\r\n");
  EXPECT_EQ(windows.ReadString("PISCES", "Company", ""), QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_TRUE(windows.ToText().contains("Company=Caf\xc3\xa9 \xe2\x82\xac"));
}

// A Windows file may hold a NUL byte: everything after it is still read,
// and written back, so nothing is lost at the next save.
TEST(IniFile, NulByteInAWindowsFileCutsNothing) {
  TIniFile ini{QString()};
  static const char text[] = "[PISCES]\r\nCompany=Caf\xe9\0x\r\n[Valuer]\r\nVATRate=20\r\n";
  ini.FromText(QByteArray(text, sizeof text - 1));
  EXPECT_EQ(ini.ReadFloat("Valuer", "VATRate", 0), 20.0);
  EXPECT_EQ(ini.ReadString("PISCES", "Company", ""), QString::fromUtf8("Caf\xc3\xa9") + QChar(0) + "x");
  EXPECT_TRUE(ini.ToText().contains("[Valuer]\nVATRate=20\n"));
}

// A file that exists but cannot be read is never written: not a named pipe
// or a folder in its place, and not a file without read permission (which
// the superuser reads all the same, so that case needs an ordinary user).
TEST(IniFile, FileThatCannotBeReadIsNeverWritten) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.ini");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath("folder.ini");
  ASSERT_TRUE(QDir().mkdir(folder));
  QStringList unreadable = {fifo, folder};
  const QString closed = dir.filePath("closed.ini");
  ASSERT_TRUE(kelvo::WriteFileAtomically(closed, "[Valuer]\nVATRate=20\n"));
  ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0200), 0);
  if (::geteuid() != 0) unreadable << closed;
  for (const QString& path : unreadable) {
    TIniFile ini(path);
    EXPECT_TRUE(ini.Unreadable()) << path.toStdString();
    ini.WriteString("Recent File List", "File1", "/a.val");
    EXPECT_FALSE(ini.UpdateFile()) << path.toStdString();
  }
  EXPECT_TRUE(QFileInfo(fifo).isFile() == false && QFileInfo(fifo).exists());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0600), 0);
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(closed, &bytes));
  if (::geteuid() != 0) {
    EXPECT_EQ(bytes, QByteArray("[Valuer]\nVATRate=20\n"));
  }
  // A missing file is no such case: it is made by the save.
  TIniFile fresh(dir.filePath("new.ini"));
  EXPECT_FALSE(fresh.Unreadable());
  fresh.WriteInteger("S", "k", 1);
  EXPECT_TRUE(fresh.UpdateFile());
}

}  // namespace
