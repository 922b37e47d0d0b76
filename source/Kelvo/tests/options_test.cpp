// TKelvoOptions, TUserSettings and the recent-file list against the engine's
// real options object.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "FileUtil.h"
#include "IniFile.h"
#include "KelvoDLL.h"
#include "KelvoOpt.h"
#include "RecentFiles.h"
#include "UserSettings.h"

namespace {

class OptionsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The engine's options object is process-wide: put the defaults back.
    QTemporaryDir empty;
    // A load from a folder without kt.ini pushes the defaults into the engine, which is the
    // behaviour WithoutKtIniTheEngineGetsItsDefaults pins down. If that test fails, suspect the
    // starting state of the others too.
    TKelvoOptions(empty.path(), Defaults()).LoadOptions();
  }
  QTemporaryDir m_dir;
};

TEST_F(OptionsTest, WithoutKtIniTheEngineGetsItsDefaults) {
  TKelvoOptions options(m_dir.path(), Defaults());
  Defaults()->SetVATRate(3);  // something else first, so the load must push
  Defaults()->SetMaxIRRIterations(1);
  options.LoadOptions();
  PDefaultsInterface* d = Defaults();
  // The doubles are compared exactly. That works because values such as 17.5, -30.5 and -20.25
  // have a finite binary form; a rate like 17.6 would depend on how the text is converted.
  EXPECT_EQ(d->GetVATRate(), 17.5);
  EXPECT_EQ(d->GetVoidPeriod(), 6);
  EXPECT_EQ(d->GetReviewFrequency(), 5);
  EXPECT_EQ(d->GetMaxEqYieldIterations(), 100);
  EXPECT_EQ(d->GetMaxEqYield(), 200.0);
  EXPECT_EQ(d->GetMaxIRRIterations(), 50);
  EXPECT_EQ(d->GetMinIRR(), -49.0);
  EXPECT_EQ(d->GetMaxIRR(), 100.0);
  EXPECT_TRUE(d->GetOverrented());
  EXPECT_TRUE(d->GetUpwardOnly());
  EXPECT_TRUE(d->GetUpwardsOnlyRentalGrowth());
  EXPECT_FALSE(d->GetShowTenantNumbers());
  // From here on the values are fields of TKelvoOptions itself. They do not pass through the
  // engine's object, so TearDown has nothing to undo for them.
  EXPECT_TRUE(options.ShowPISCESWarnings);
  EXPECT_TRUE(options.SingleInstance);
  EXPECT_FALSE(options.MultiUser);
  EXPECT_EQ(options.IniFileName, m_dir.path() + "/kt.ini");
}

TEST_F(OptionsTest, ValuesReachTheEngineAndComeBackInFixedOrder) {
  // The section and the first key are in lower case, and Network comes before ProjectView. The
  // load therefore has to match names ignoring case, and the order of the saved file below cannot
  // have come from this one.
  ASSERT_TRUE(kelvo::WriteFileAtomically(m_dir.filePath("kt.ini"),
                                         "[valuer]\nvatrate=20\nMinIRR=-30.5\n[Network]\nMultiUser=1\n"
                                         "[ProjectView]\nShowTenantNumbers=1\n[Reports]\nHeader=Orvane & Co\n"));
  TKelvoOptions options(m_dir.path(), Defaults());
  options.LoadOptions();
  EXPECT_EQ(Defaults()->GetVATRate(), 20.0);
  EXPECT_EQ(Defaults()->GetMinIRR(), -30.5);
  EXPECT_TRUE(Defaults()->GetShowTenantNumbers());
  EXPECT_TRUE(options.MultiUser);
  EXPECT_EQ(options.ReportHeader, "Orvane & Co");

  QTemporaryDir other;
  // fresh is saved without being loaded. VATRate and MinIRR still reach the new file because
  // SaveOptions takes them from the shared engine object. A LoadOptions here would find no kt.ini
  // and push the defaults, and the file would then hold 17.5 instead of 20.
  TKelvoOptions fresh(other.path(), Defaults());
  // A field is not shared between two options objects, so it has to be copied by hand.
  fresh.ReportHeader = options.ReportHeader;
  ASSERT_TRUE(fresh.SaveOptions());
  TIniFile written(other.filePath("kt.ini"));
  EXPECT_EQ(written.ReadSections(), QStringList({"Valuer", "Defaults", "ProjectView", "Templates", "Network", "Run",
                                                 "PISCES", "Reports", "Professional"}));
  // Rows the input never mentioned, such as CondenseIncome, are written as well: a save puts down
  // the full set of keys, not just those that were loaded or differ from the default.
  EXPECT_EQ(written.ReadSection("Valuer"),
            QStringList({"TenantSortMethod", "VATRate", "MaxEqYieldIterations", "MaxEqYield", "CondenseIncome",
                         "ApportionCoreExcess", "NewProjectedMethod", "MaxIRR", "MinIRR", "MaxIRRIterations",
                         "UpwardsOnlyRentalGrowth"}));
  // A double with a whole value is written without a decimal point, and a boolean
  // (ShowTenantNumbers below) as 1 or 0.
  EXPECT_EQ(written.ReadString("Valuer", "VATRate", ""), "20");
  EXPECT_EQ(written.ReadString("Valuer", "MinIRR", ""), "-30.5");
  EXPECT_EQ(written.ReadString("ProjectView", "ShowTenantNumbers", ""), "1");
}

// Every row of "kt.ini" under its own section and key: a file with a value
// other than the default in each row reaches the engine and the fields, and
// saving into a new file writes all rows in the fixed order.
TEST_F(OptionsTest, EveryRowLoadsFromItsKeyAndSavesInTheFixedOrder) {
  // The expected file, written out by hand from the options table, row by row.
  const QByteArray text =
      "[Valuer]\n"
      "TenantSortMethod=1\n"
      "VATRate=20\n"
      "MaxEqYieldIterations=150\n"
      "MaxEqYield=250.5\n"
      "CondenseIncome=2\n"
      "ApportionCoreExcess=1\n"
      "NewProjectedMethod=1\n"
      "MaxIRR=80\n"
      "MinIRR=-20.25\n"
      "MaxIRRIterations=75\n"
      "UpwardsOnlyRentalGrowth=0\n"
      "[Defaults]\n"
      "Overrented=0\n"
      "UpwardOnly=0\n"
      "VoidPeriod=9\n"
      "ReviewFrequency=3\n"
      "[ProjectView]\n"
      "ShowTenantNumbers=1\n"
      "[Templates]\n"
      "Default=/srv/kt/template.val\n"
      "[Network]\n"
      "MultiUser=1\n"
      "[Run]\n"
      "SingleInstance=0\n"
      "[PISCES]\n"
      "ShowWarnings=0\n"
      "Company=Orvane Valuers\n"
      "[Reports]\n"
      "Header=Head line\n"
      "Footer=Foot line\n"
      "Logo=/srv/kt/logo.bmp\n"
      "[Professional]\n"
      "PropertySearch=1\n";
  // The same text is the input here and the expected output at the end, so it must be laid out
  // just as SaveOptions writes it: the order of the rows, the number formats, and no blank line
  // between sections.
  ASSERT_TRUE(kelvo::WriteFileAtomically(m_dir.filePath("kt.ini"), text));
  TKelvoOptions options(m_dir.path(), Defaults());
  options.LoadOptions();
  PDefaultsInterface* d = Defaults();
  EXPECT_EQ(d->GetTenantSortMethod(), 1);
  EXPECT_EQ(d->GetVATRate(), 20.0);
  EXPECT_FALSE(d->GetOverrented());
  EXPECT_FALSE(d->GetUpwardOnly());
  EXPECT_EQ(d->GetVoidPeriod(), 9);
  EXPECT_EQ(d->GetReviewFrequency(), 3);
  EXPECT_TRUE(d->GetShowTenantNumbers());
  EXPECT_EQ(d->GetMaxEqYieldIterations(), 150);
  EXPECT_EQ(d->GetMaxEqYield(), 250.5);
  EXPECT_EQ(d->GetCondenseIncome(), 2);
  EXPECT_TRUE(d->GetApportionCoreExcess());
  EXPECT_TRUE(d->GetNewProjectedMethod());
  EXPECT_EQ(d->GetMaxIRR(), 80.0);
  EXPECT_EQ(d->GetMinIRR(), -20.25);
  EXPECT_EQ(d->GetMaxIRRIterations(), 75);
  EXPECT_FALSE(d->GetUpwardsOnlyRentalGrowth());
  EXPECT_EQ(options.DefaultTemplate, "/srv/kt/template.val");
  EXPECT_TRUE(options.MultiUser);
  EXPECT_FALSE(options.SingleInstance);
  EXPECT_FALSE(options.ShowPISCESWarnings);
  EXPECT_EQ(options.PISCESCompany, "Orvane Valuers");
  EXPECT_EQ(options.ReportHeader, "Head line");
  EXPECT_EQ(options.ReportFooter, "Foot line");
  EXPECT_EQ(options.ReportLogo, "/srv/kt/logo.bmp");
  EXPECT_TRUE(options.PropertySearch);

  QTemporaryDir other;
  // Of the 25 rows, 16 are still in the engine from the load above and need no copying. The other
  // nine are fields, assigned one by one below. A new field row needs a line in the text, a check
  // after the load and an assignment here; a new engine row needs only the first two.
  TKelvoOptions copy(other.path(), Defaults());
  copy.DefaultTemplate = options.DefaultTemplate;
  copy.MultiUser = options.MultiUser;
  copy.SingleInstance = options.SingleInstance;
  copy.ShowPISCESWarnings = options.ShowPISCESWarnings;
  copy.PISCESCompany = options.PISCESCompany;
  copy.ReportHeader = options.ReportHeader;
  copy.ReportFooter = options.ReportFooter;
  copy.ReportLogo = options.ReportLogo;
  copy.PropertySearch = options.PropertySearch;
  ASSERT_TRUE(copy.SaveOptions());
  QByteArray written;
  ASSERT_TRUE(kelvo::ReadWholeFile(other.filePath("kt.ini"), &written));
  // Comparing whole files also catches an extra row or a changed number format, which lookups by
  // key would miss.
  EXPECT_EQ(written.toStdString(), text.toStdString());
}

TEST_F(OptionsTest, RemoteIniMovesTheOptionsFolder) {
  QTemporaryDir elsewhere;
  // remote.ini lies in the folder handed to the constructor and names the folder to use instead.
  // The path is written without a closing slash on purpose for the DataDir check below.
  ASSERT_TRUE(kelvo::WriteFileAtomically(m_dir.filePath("remote.ini"),
                                         ("[Settings]\nPath=" + elsewhere.path() + "\n").toUtf8()));
  ASSERT_TRUE(kelvo::WriteFileAtomically(elsewhere.filePath("kt.ini"), "[Valuer]\nVATRate=5\n"));
  TKelvoOptions options(m_dir.path(), Defaults());
  // DataDir is already right before LoadOptions runs, so the redirection is settled in the
  // constructor. A remote.ini written after that point would not affect this check.
  EXPECT_EQ(options.DataDir, elsewhere.path() + "/");  // delimiter added
  options.LoadOptions();
  // 5 can only come from the kt.ini in the other folder. m_dir has none, and a load from there
  // would have given 17.5.
  EXPECT_EQ(Defaults()->GetVATRate(), 5.0);
}

// Options loaded from a "kt.ini" that could not be read are the defaults, not
// the user's: they are never saved, not even once the file can be read again.
TEST_F(OptionsTest, OptionsThatCouldNotBeReadAreNeverSaved) {
  const QString ini = m_dir.filePath("kt.ini");
  ASSERT_TRUE(QDir().mkdir(ini));  // no file can be read there
  TKelvoOptions options(m_dir.path(), Defaults());
  EXPECT_FALSE(options.LoadOptions());
  ASSERT_TRUE(QDir().rmdir(ini));
  // The file is now readable and holds a rate of 20, while the engine still has the defaults from
  // the failed load. A save at this point would replace the user's 20 with 17.5.
  ASSERT_TRUE(kelvo::WriteFileAtomically(ini, "[Valuer]\nVATRate=20\n"));
  // The refusal rests on what the object remembers of its last load, not on the present state of
  // the file.
  EXPECT_FALSE(options.SaveOptions());
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(ini, &bytes));
  EXPECT_EQ(bytes, QByteArray("[Valuer]\nVATRate=20\n"));
  // A load that succeeds lifts the refusal. The order matters: load first, then save.
  EXPECT_TRUE(options.LoadOptions());
  EXPECT_TRUE(options.SaveOptions());

  const QString user = m_dir.filePath("User.ini");
  ASSERT_TRUE(QDir().mkdir(user));
  // The same rule for the user settings. Here the path is left empty after the folder is removed,
  // so even creating a new file is refused after a failed load.
  TUserSettings settings(m_dir.path(), user, m_dir.path());
  EXPECT_FALSE(settings.LoadUserSettings());
  ASSERT_TRUE(QDir().rmdir(user));
  EXPECT_FALSE(settings.SaveUserSettings());
  EXPECT_FALSE(QFileInfo::exists(user));
}

// A number row whose value is no number of its type or lies outside the
// range the System Options dialog takes gives the default, and is named with
// its section, key, value and range; the file keeps what it holds.
TEST_F(OptionsTest, NumberRowsThatCannotBeUsedGiveTheDefaultAndAreNamed) {
  struct Case {
    const char* row;  // under its section
    // A plain function pointer, called only after LoadOptions, so it reads the engine's value of
    // that moment. Integers and booleans are cast to double to share one column: a true Overrented
    // is expected as 1.
    double (*value)();
    double expected;
    const char* problem;  // empty: none
  };
  PDefaultsInterface* d = Defaults();
  // A lambda that captures something does not convert to a function pointer, so the lambdas in the
  // table cannot capture d. A static local can be used without a capture. It is assigned in a
  // separate statement because a static's initializer runs only once.
  static PDefaultsInterface* engine;
  engine = d;
  const Case cases[] = {
      {"[Valuer]\nMaxEqYield=1e308", [] { return engine->GetMaxEqYield(); }, 200,
       "[Valuer] MaxEqYield=1e308 is outside its range 0% to 100,000%; the default 200 is used."},
      {"[Valuer]\nMaxIRR=1e308", [] { return engine->GetMaxIRR(); }, 100,
       "[Valuer] MaxIRR=1e308 is outside its range -100% to 100,000%; the default 100 is used."},
      {"[Valuer]\nMinIRR=-1e308", [] { return engine->GetMinIRR(); }, -49,
       "[Valuer] MinIRR=-1e308 is outside its range -100% to 100,000%; the default -49 is used."},
      {"[Valuer]\nMaxIRR=abc", [] { return engine->GetMaxIRR(); }, 100,
       "[Valuer] MaxIRR=abc is not a number; the default 100 is used."},
      {"[Valuer]\nVATRate=100.5", [] { return engine->GetVATRate(); }, 17.5,
       "[Valuer] VATRate=100.5 is outside its range 0% to 100%; the default 17.5 is used."},
      {"[Valuer]\nMaxIRRIterations=0", [] { return double(engine->GetMaxIRRIterations()); }, 50,
       "[Valuer] MaxIRRIterations=0 is outside its range 1 to 100,000; the default 50 is used."},
      {"[Defaults]\nVoidPeriod=2.5", [] { return double(engine->GetVoidPeriod()); }, 6,
       "[Defaults] VoidPeriod=2.5 is not a whole number; the default 6 is used."},
      {"[Defaults]\nReviewFrequency=100", [] { return double(engine->GetReviewFrequency()); }, 5,
       "[Defaults] ReviewFrequency=100 is outside its range 0 to 99; the default 5 is used."},
      {"[Defaults]\nOverrented=yes", [] { return double(engine->GetOverrented()); }, 1,
       "[Defaults] Overrented=yes is not a whole number; the default 1 is used."},
      // Within range, the ends included.
      {"[Valuer]\nMinIRR=-100", [] { return engine->GetMinIRR(); }, -100, ""},
      {"[Valuer]\nMaxEqYield=100000", [] { return engine->GetMaxEqYield(); }, 100000, ""},
      {"[Valuer]\nMaxEqYield=250.5", [] { return engine->GetMaxEqYield(); }, 250.5, ""},
  };
  const QString ini = m_dir.filePath("kt.ini");
  for (const Case& c : cases) {
    const QByteArray text = QByteArray(c.row) + "\n";
    ASSERT_TRUE(kelvo::WriteFileAtomically(ini, text));
    // Each case has its own options object and a kt.ini with a single row. The rows left out take
    // their defaults without being reported, so the one message expected below belongs to the row
    // under test.
    TKelvoOptions options(m_dir.path(), d);
    // An unusable value is not a failed load: LoadOptions returns true and the problem is only
    // listed. It returns false when the file as a whole could not be read, and that is what blocks
    // saving.
    EXPECT_TRUE(options.LoadOptions()) << c.row;
    EXPECT_EQ(c.value(), c.expected) << c.row;
    // With one problem the join gives the bare message, and with none an empty string. A second,
    // unexpected problem would bring in a '|' and fail the comparison.
    EXPECT_EQ(options.SettingProblems().join('|').toStdString(), c.problem) << c.row;
    QByteArray after;
    ASSERT_TRUE(kelvo::ReadWholeFile(ini, &after));
    EXPECT_EQ(after, text) << c.row;
  }
}

// An options file larger than an INI file of the program can be is not read
// (the defaults are used) and never written, not by the options nor by the
// recent-file list saved on close.
TEST_F(OptionsTest, AnOptionsFileTooLargeIsNotReadNorWritten) {
  const QString ini = m_dir.filePath("kt.ini");
  QByteArray text = "[Valuer]\nVATRate=20\n";
  // The two lines above take 20 bytes, so with the filler the file is 20 bytes over the limit. The
  // semicolons form one long comment line and add no keys.
  text += QByteArray(TIniFile::kMaxFileBytes, ';');
  ASSERT_TRUE(kelvo::WriteFileAtomically(ini, text));
  TKelvoOptions options(m_dir.path(), Defaults());
  EXPECT_FALSE(options.LoadOptions());
  EXPECT_EQ(options.UnreadableReason(), QStringLiteral("It is larger than 1048576 bytes."));
  EXPECT_EQ(Defaults()->GetVATRate(), 17.5);
  EXPECT_FALSE(options.SaveOptions());
  TRecentFileList recent;
  // The recent files live in the same kt.ini as the options, so a save from this list could
  // destroy the options just as well. It has to make the same refusal on its own.
  recent.Load(ini);
  EXPECT_TRUE(recent.Entries().isEmpty());
  // The list now has something to store, so the false from Save is a refusal and not a case of
  // nothing to do.
  recent.Add("/v/a.val");
  EXPECT_FALSE(recent.Save(ini));
  QByteArray after;
  ASSERT_TRUE(kelvo::ReadWholeFile(ini, &after));
  EXPECT_TRUE(after == text);
  // One byte less is read.
  text.chop(text.size() - TIniFile::kMaxFileBytes);
  // The chop removes the 20 surplus semicolons, leaving exactly kMaxFileBytes. The limit itself is
  // thus still accepted, and the VATRate line at the start is untouched.
  ASSERT_TRUE(kelvo::WriteFileAtomically(ini, text));
  EXPECT_TRUE(options.LoadOptions());
  EXPECT_EQ(Defaults()->GetVATRate(), 20.0);
}

TEST(RecentFiles, AddMovesOrInsertsAtTopAndKeepsEight) {
  TRecentFileList list;
  // The ninth Add pushes out the oldest entry: the list then runs from f9 down to f2.
  for (int i = 1; i <= 9; ++i) list.Add(QStringLiteral("/v/f%1.val").arg(i));
  EXPECT_EQ(list.Entries().size(), 8);
  EXPECT_EQ(list.Entries().front(), "/v/f9.val");
  EXPECT_FALSE(list.Entries().contains("/v/f1.val"));
  list.Add("/V/F5.VAL");  // same name in other case: moved to the top, new spelling
  EXPECT_EQ(list.Entries().size(), 8);
  EXPECT_EQ(list.Entries().front(), "/V/F5.VAL");
  // QStringList::count compares with case, so 0 means the old spelling was replaced and not kept
  // beside the new one.
  EXPECT_EQ(list.Entries().count("/v/f5.val"), 0);
}

TEST(RecentFiles, TenStoredEntriesLoadAsTenAndSaveLeavesExtraKeys) {
  QTemporaryDir dir;
  QString text = "[Recent File List]\n";
  // A single arg() fills both places, since QString::arg replaces every occurrence of the
  // lowest-numbered marker.
  for (int i = 1; i <= 10; ++i) text += QStringLiteral("File%1=/v/f%1.val\n").arg(i);
  ASSERT_TRUE(kelvo::WriteFileAtomically(dir.filePath("kt.ini"), text.toUtf8()));
  TRecentFileList list;
  list.Load(dir.filePath("kt.ini"));
  // Load does not cut the list to eight; the limit is applied by Add. A list that is loaded and
  // not added to keeps its ten entries.
  EXPECT_EQ(list.Entries().size(), 10);
  list.Add("/v/new.val");
  EXPECT_EQ(list.Entries().size(), 8);
  ASSERT_TRUE(list.Save(dir.filePath("kt.ini")));
  TIniFile ini(dir.filePath("kt.ini"));
  EXPECT_EQ(ini.ReadString("Recent File List", "File1", ""), "/v/new.val");
  // After the Add the list is new, f1 to f7, so f7 moves from File7 to File8 and f8 is dropped.
  // Save writes File1 to File8 and does not remove the keys beyond, which is why File9 and File10
  // keep their old values.
  EXPECT_EQ(ini.ReadString("Recent File List", "File8", ""), "/v/f7.val");
  EXPECT_EQ(ini.ReadString("Recent File List", "File9", ""), "/v/f9.val");  // left as it was
  EXPECT_EQ(ini.ReadString("Recent File List", "File10", ""), "/v/f10.val");
}

TEST(UserSettings, FilesFolderDefaultsAndRoundTrip) {
  QTemporaryDir dir;
  // The arguments are the program's folder, the settings file and the documents folder. The file
  // does not exist yet, so the load below leaves the defaults, which are built from the documents
  // folder.
  TUserSettings settings("/opt/kt/", dir.filePath("User.ini"), "/home/v/Documents");
  settings.LoadUserSettings();
  EXPECT_EQ(settings.FilesFolder, "/home/v/Documents/Kelvo Tessivar/");
  EXPECT_EQ(settings.DefaultPISCESFolder(), "/home/v/Documents/PISCES Files/");
  // Without a documents folder both defaults fall back to the program's folder, and the files
  // folder gets another name there as well. No load is needed: the defaults follow from the
  // constructor's arguments.
  TUserSettings noDocuments("/opt/kt/", dir.filePath("none.ini"), QString());
  EXPECT_EQ(noDocuments.DefaultFilesFolder(), "/opt/kt/Files/");
  EXPECT_EQ(noDocuments.DefaultPISCESFolder(), "/opt/kt/PISCES Files/");

  settings.FilesFolder = dir.filePath("vals/");
  ASSERT_TRUE(settings.SaveUserSettings());
  ASSERT_TRUE(settings.EnsureFilesFolder());
  // Built with the same documents folder, so falling back to the default would give a path under
  // /home/v/Documents. Only a value read from User.ini can match the folder set above, closing
  // slash included.
  TUserSettings again("/opt/kt/", dir.filePath("User.ini"), "/home/v/Documents");
  again.LoadUserSettings();
  EXPECT_EQ(again.FilesFolder, dir.filePath("vals/"));
}

}  // namespace
