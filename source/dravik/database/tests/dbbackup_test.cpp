// Backup and restore of the in-process database through the backup dialog:
// a round trip into an empty database row for row with the next ID
// continuing; the live folder (and anything inside it, also through a
// link) refused; a failed backup keeping the earlier one; the refusals and
// the clean-up of a restore; a backup or a restore killed at each of its
// steps (the folders copied as a kill there leaves them, then opened
// afresh); only a whole backup restored; and the reminder when the main
// window closes.

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProgressBar>
#include <QRegularExpression>
#include <functional>

#include "AdminTestSupport.h"
#include "DBBackupFolder.h"
#include "DBVersionDat.h"

namespace {

using admintest::Dump;
using admintest::TypeFolderAndStart;

std::map<QString, QByteArray> Files(const QString& folder) { return admintest::FileDigests(folder); }

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Copies every file and folder below `from` (hidden ones too) into `to`:
// the files as a process killed at this moment leaves them.
void CopyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString copy = to + "/" + QDir(from).relativeFilePath(path);
    if (QFileInfo(path).isDir()) {
      QDir().mkpath(copy);
    } else {
      QDir().mkpath(QFileInfo(copy).path());
      EXPECT_TRUE(QFile::copy(path, copy)) << path.toStdString();
    }
  }
}

class BackupTest : public ::testing::Test {
 protected:
  // A database with users, groups, lookups, three properties of which the
  // last was deleted (the next ID is 4, not 3), a revision and its file.
  void Fill(dbtest::Connection& c) {
    c.OpenNew();
    TMainData& d = *c.data;
    d.Admin = true;
    d.UserName = "ADMIN";
    dbtest::AddUser(d, "ANN", dbtest::AddGroup(d, "Valuers", 2, 3, false), "Sesame");
    d.LookupData().AddLookupValue("Sector", "Retail");
    TzrTable& p = d.PropertyData().Table;
    for (const char* name : {"High Street 1", "Mill Lane 7", "Dock Road"}) {
      p.Append();
      p.FieldByName("Name").SetAsString(name);
      p.FieldByName("Revision").SetAsInteger(0);
      p.Post();
    }
    p.Last();
    p.Delete();
    TzrTable& blob = d.ValuationData().BlobTable;
    blob.Append();
    blob.FieldByName("Data").SetAsString(std::string("VAL\0\x01\xff file bytes", 17));
    blob.Post();
    TzrTable& v = d.ValuationData().Table;
    v.Append();
    v.FieldByName("PropertyID").SetAsInteger(1);
    v.FieldByName("ValuationDataID").SetAsInteger(int(blob.FieldByName("ID").AsInteger()));
    v.FieldByName("Gross").SetAsFloat(1234567.5);
    v.FieldByName("User").SetAsString("ADMIN");
    v.Post();
  }

  // Backs the connection's database up through the dialog.
  void Backup(dbtest::Connection& c, const QString& folder) {
    TypeFolderAndStart(prompt, folder);
    TDBBackupForm form(*c.data);
    form.ExecuteBackup();
  }
  void Restore(dbtest::Connection& c, const QString& folder) {
    TypeFolderAndStart(prompt, folder);
    TDBBackupForm form(*c.data);
    form.ExecuteRestore();
  }
  // An empty database, connected.
  void ConnectEmpty(dbtest::Connection& c) {
    ASSERT_TRUE(c.data->Connect());
    ASSERT_FALSE(c.data->DatabaseExists());
    c.data->Admin = true;
  }
  QString Folder(const QString& name) { return m_dir.filePath(name); }
  // Runs the dialog on `folder` with both step hooks calling `step`.
  void RunWithSteps(dbtest::Connection& c, bool backup, const QString& folder,
                    const std::function<void(const QString&)>& step) {
    prompt.dialogs.push_back([&](QDialog& d) {
      auto& f = dynamic_cast<TDBBackupForm&>(d);
      f.OnStepForTesting = step;
      f.Controller().OnStepForTesting = [&step](const std::string& s, const std::string& table) {
        step(QString::fromStdString(s + " " + table));
      };
      d.show();
      QTest::keyClicks(f.Path, folder);
      QTest::mouseClick(f.btnStart, Qt::LeftButton);
      return QDialog::Rejected;
    });
    TDBBackupForm form(*c.data);
    if (backup)
      form.ExecuteBackup();
    else
      form.ExecuteRestore();
  }

  ScriptedPrompter prompt;
  QTemporaryDir m_dir;
};

TEST_F(BackupTest, RoundTripIntoAnEmptyDatabaseKeepsEveryRowAndTheNextID) {
  dbtest::Connection a;
  Fill(a);
  a.data->UserName.clear();  // nobody logged in: no folder or date is stored
  Backup(a, Folder("backup"));
  ASSERT_EQ(prompt.MessageTexts(), QStringList({"Backup complete."}));
  EXPECT_EQ(Entries(m_dir.path()), QStringList({"backup"}));  // nothing left beside it

  dbtest::Connection b;
  ConnectEmpty(b);
  Restore(b, Folder("backup"));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Backup complete.", "Restore complete."}));
  const auto before = Dump(a.data->Database());
  const auto after = Dump(b.data->Database());
  EXPECT_EQ(after.size(), 8u);
  EXPECT_EQ(before, after);

  // The next property of the restored database continues after the
  // deleted third one, and the users can log in as before.
  ASSERT_TRUE(b.data->OpenTables());
  TzrTable& p = b.data->PropertyData().Table;
  p.Append();
  p.FieldByName("Name").SetAsString("New");
  p.Post();
  EXPECT_EQ(p.FieldByName("ID").AsInteger(), 4);
  TzrTable& restoredUsers = b.data->UserData().Table;
  ASSERT_TRUE(restoredUsers.Locate("User", {std::string("ANN")}, 0));
  EXPECT_EQ(b.data->UserData().CheckPassword(int(restoredUsers.FieldByName("ID").AsInteger()), "Sesame"),
            TUserData::PasswordCheck::Match);
}

TEST_F(BackupTest, ASecondBackupReplacesTheTablesOfTheFirstAndTheDialogOffersItsFolder) {
  dbtest::Connection a;
  Fill(a);
  Backup(a, Folder("backup"));
  dbtest::AddGroup(*a.data, "Later", 3, 3, false);
  QString shown;
  TypeFolderAndStart(prompt, Folder("backup"), &shown);
  {
    TDBBackupForm form(*a.data);
    form.ExecuteBackup();
  }
  EXPECT_EQ(shown, Folder("backup"));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Backup complete.", "Backup complete."}));
  // The user's folder (before the copy) and date (after it) are kept.
  TzrTable& users = a.data->UserData().Table;
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  EXPECT_EQ(db::Text(users, "BackupPath"), Folder("backup"));
  EXPECT_DOUBLE_EQ(db::DateTime(users.FieldByName("BackupLastDate")), db::ToDays(a.now));
  dbtest::Connection b;
  ConnectEmpty(b);
  Restore(b, Folder("backup"));
  const auto restored = Dump(b.data->Database());
  EXPECT_EQ(restored.at("TUserGroup").size(), 3u);
  EXPECT_EQ(restored.at("TProperty"), Dump(a.data->Database()).at("TProperty"));
}

// A folder whose path is longer than the user's BackupPath column (128) is
// backed up all the same, but never remembered cut: the message says it was
// not remembered and the folder remembered before stays.
TEST_F(BackupTest, AFolderLongerThanItsColumnIsBackedUpButNotRemembered) {
  dbtest::Connection a;
  Fill(a);
  Backup(a, Folder("backup"));
  const QString deep = Folder(QString(120, 'd'));
  ASSERT_GT(deep.size(), 128);
  Backup(a, deep);
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"Backup complete.",
                         "Backup complete.\nThe folder was not remembered for the next backup: its path is longer "
                         "than 128 characters."}));
  EXPECT_EQ(Entries(deep).size(), Entries(Folder("backup")).size());  // the same tables and manifest
  TzrTable& users = a.data->UserData().Table;
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  EXPECT_EQ(db::Text(users, "BackupPath"), Folder("backup"));
  EXPECT_EQ(users.State(), dsBrowse);
}

TEST_F(BackupTest, TheLiveFolderAndFoldersInsideItAreRefused) {
  dbtest::Connection a;
  Fill(a);
  const QString live = a.ConfigFolder() + "data";
  ASSERT_TRUE(QFile::link(live, Folder("link-to-data")));
  const auto files = Files(live);
  const auto rows = Dump(a.data->Database());
  for (const QString& folder : {live, live + "/", live + "/inside", live + "/inside/deeper", Folder("link-to-data"),
                                Folder("link-to-data") + "/x", a.ConfigFolder() + "data/../data"}) {
    SCOPED_TRACE(folder.toStdString());
    prompt.messages.clear();
    Backup(a, folder);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    EXPECT_TRUE(prompt.messages[0].text.contains("database's own folder")) << prompt.messages[0].text.toStdString();
  }
  EXPECT_EQ(Files(live), files);
  EXPECT_EQ(Dump(a.data->Database()), rows);
  // Beside it is fine.
  prompt.messages.clear();
  Backup(a, a.ConfigFolder() + "data-backup");
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Backup complete."}));
}

TEST_F(BackupTest, AFailedBackupKeepsTheEarlierOneAndIsReported) {
  dbtest::Connection a;
  Fill(a);
  Backup(a, Folder("backup"));
  const auto earlier = Files(Folder("backup"));
  const double earlierDate = a.now.toMSecsSinceEpoch();
  dbtest::AddGroup(*a.data, "Later", 3, 3, false);
  a.now = a.now.addDays(3);

  // Fails after some tables were complete.
  int tables = 0;
  prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBBackupForm&>(d);
    f.Controller().OnStepForTesting = [&tables](const std::string& step, const std::string&) {
      if (step == "replace" && ++tables == 4) throw std::runtime_error("disk full (injected)");
    };
    d.show();
    QTest::mouseClick(f.btnStart, Qt::LeftButton);
    return QDialog::Rejected;
  });
  {
    TDBBackupForm form(*a.data);
    form.ExecuteBackup();
  }
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_EQ(prompt.messages[1].kind, MsgKind::Error);
  EXPECT_TRUE(prompt.messages[1].text.contains("disk full (injected)"));
  EXPECT_EQ(Files(Folder("backup")), earlier);
  EXPECT_EQ(Entries(m_dir.path()), QStringList({"backup"}));  // the work folder is gone
  // The date of the last completed backup stays; the reminder still counts from it.
  TzrTable& users = a.data->UserData().Table;
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  EXPECT_EQ(db::FromDays(db::DateTime(users.FieldByName("BackupLastDate"))).toMSecsSinceEpoch(), earlierDate);
}

TEST_F(BackupTest, RestoreRefusesATableFilledDatabaseAForeignFolderAndANewerVersion) {
  dbtest::Connection a;
  Fill(a);
  Backup(a, Folder("backup"));
  TzrTable& versions = a.data->VersionData().Table;
  versions.Open();
  versions.Append();
  versions.FieldByName("Version").SetAsInteger(a.data->VersionData().CurrentVersion + 1);
  versions.Post();
  versions.Close();
  Backup(a, Folder("newer"));
  QDir().mkpath(Folder("empty"));
  prompt.messages.clear();

  // Into a database with tables: refused in the operation itself.
  Restore(a, Folder("backup"));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Database already exists."}));

  dbtest::Connection b;
  ConnectEmpty(b);
  struct Case {
    QString folder;
    QString says;
  };
  for (const Case& c : {Case{Folder("empty"), "holds no backup"}, Case{Folder("missing"), "does not exist"},
                        Case{Folder("newer"), "newer version"}}) {
    SCOPED_TRACE(c.folder.toStdString());
    prompt.messages.clear();
    Restore(b, c.folder);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains(c.says)) << prompt.messages[0].text.toStdString();
    EXPECT_FALSE(b.data->DatabaseExists());
  }
}

TEST_F(BackupTest, AFailedRestoreDropsWhatItRestored) {
  dbtest::Connection a;
  Fill(a);
  a.data->UserName.clear();
  Backup(a, Folder("backup"));
  dbtest::Connection b;
  ConnectEmpty(b);
  int tables = 0;
  prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBBackupForm&>(d);
    f.Controller().OnStepForTesting = [&tables](const std::string& step, const std::string&) {
      if (step == "records" && ++tables == 5) throw std::runtime_error("read error (injected)");
    };
    d.show();
    QTest::keyClicks(f.Path, Folder("backup"));
    QTest::mouseClick(f.btnStart, Qt::LeftButton);
    return QDialog::Rejected;
  });
  {
    TDBBackupForm form(*b.data);
    form.ExecuteRestore();
  }
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_TRUE(prompt.messages[1].text.contains("read error (injected)"));
  EXPECT_FALSE(b.data->DatabaseExists());
  EXPECT_EQ(QDir(b.ConfigFolder() + "data").entryList({"*.zr1"}, QDir::Files), QStringList());
  // The same restore without the failure works afterwards.
  Restore(b, Folder("backup"));
  EXPECT_EQ(prompt.messages.back().text, "Restore complete.");
  EXPECT_EQ(Dump(b.data->Database()), Dump(a.data->Database()));
}

// A second backup over the first, killed at each step: the folder it
// leaves restores as the first backup, or as the second, or is refused;
// never a mix of the two. The next backup into it clears what the kill
// left beside it.
TEST_F(BackupTest, ABackupKilledAtAnyStepLeavesTheEarlierBackupTheNewOneOrARefusal) {
  dbtest::Connection a;
  Fill(a);
  a.data->UserName.clear();
  Backup(a, Folder("set/backup"));
  const auto first = Dump(a.data->Database());
  dbtest::AddGroup(*a.data, "Later", 3, 3, false);
  TzrTable& p = a.data->PropertyData().Table;
  p.First();
  p.Edit();
  p.FieldByName("Name").SetAsString("Renamed");
  p.Post();
  const auto second = Dump(a.data->Database());
  ASSERT_NE(first, second);

  QTemporaryDir kills;
  QStringList steps;
  RunWithSteps(a, true, Folder("set/backup"), [&](const QString& step) {
    if (step.startsWith("definition") || step.startsWith("streams")) return;
    steps << step;
    CopyTree(Folder("set"), kills.filePath(QString::number(steps.size())));
  });
  ASSERT_EQ(prompt.MessageTexts(), QStringList({"Backup complete.", "Backup complete."}));
  ASSERT_EQ(steps.filter(QRegularExpression("^moved ")).size(), 8) << steps.join(", ").toStdString();

  for (int i = 0; i < steps.size(); ++i) {
    const QString& step = steps[i];
    SCOPED_TRACE(step.toStdString());
    const QString left = kills.filePath(QString::number(i + 1));
    dbtest::Connection b;
    ConnectEmpty(b);
    prompt.messages.clear();
    Restore(b, left + "/backup");
    ASSERT_EQ(prompt.messages.size(), 1u);
    if (step.startsWith("moved ")) {  // tables of both backups in the folder
      EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
      EXPECT_TRUE(prompt.messages[0].text.contains("is incomplete")) << prompt.messages[0].text.toStdString();
      EXPECT_FALSE(b.data->DatabaseExists());
    } else {
      EXPECT_EQ(prompt.messages[0].text, "Restore complete.");
      EXPECT_EQ(Dump(b.data->Database()), step == "manifest in" ? second : first);
    }
  }

  // Another backup into a folder killed half-way: whole again, nothing beside it.
  const QString half = kills.filePath(QString::number(steps.indexOf("moved TProperty.zr1") + 1));
  ASSERT_GT(Entries(half).size(), 1);
  prompt.messages.clear();
  Backup(a, half + "/backup");
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Backup complete."}));
  EXPECT_EQ(Entries(half), QStringList({"backup"}));
  dbtest::Connection b;
  ConnectEmpty(b);
  Restore(b, half + "/backup");
  EXPECT_EQ(Dump(b.data->Database()), second);
}

// A restore killed at each step: the database opens afterwards, empty as
// it was before (the restored tables and work tables gone), so Restore can
// be run again; killed after the end it opens as restored.
TEST_F(BackupTest, ARestoreKilledAtAnyStepOpensAsBeforeOrAsRestored) {
  dbtest::Connection a;
  Fill(a);
  a.data->UserName.clear();
  Backup(a, Folder("backup"));
  const auto rows = Dump(a.data->Database());
  dbtest::Connection b;
  ConnectEmpty(b);
  const QString data = b.ConfigFolder() + "data";
  QTemporaryDir kills;
  QStringList steps;
  RunWithSteps(b, false, Folder("backup"), [&](const QString& step) {
    steps << step;
    CopyTree(data, kills.filePath(QString::number(steps.size())));
  });
  ASSERT_EQ(prompt.MessageTexts(), QStringList({"Backup complete.", "Restore complete."}));
  steps << "after the end";
  CopyTree(data, kills.filePath(QString::number(steps.size())));
  ASSERT_GT(steps.size(), 8 * 4);

  const QString interrupted = "A restore into this database was interrupted; the tables it had restored were removed.";
  for (int i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].toStdString());
    dbtest::Connection c;
    CopyTree(kills.filePath(QString::number(i + 1)), c.ConfigFolder() + "data");
    prompt.messages.clear();
    ASSERT_TRUE(c.data->Connect());
    if (i + 1 == steps.size()) {
      EXPECT_TRUE(prompt.messages.empty());
      EXPECT_EQ(Dump(c.data->Database()), rows);
      continue;
    }
    EXPECT_EQ(prompt.MessageTexts(), QStringList({interrupted}));
    EXPECT_FALSE(c.data->DatabaseExists());
    EXPECT_EQ(QDir(c.ConfigFolder() + "data").entryList({"*.zr1"}, QDir::Files), QStringList());
    if (steps[i] == "records TValuation") {
      c.data->Admin = true;
      Restore(c, Folder("backup"));
      EXPECT_EQ(prompt.messages.back().text, "Restore complete.");
      EXPECT_EQ(Dump(c.data->Database()), rows);
    }
  }
  EXPECT_TRUE(steps.contains("records TValuation"));
}

// The bar shows the whole run: it only goes forward, every step of the copy
// is followed by a move before the next table starts, and it reaches 100
// once, last, when the work is done (a restore's tables in and its marker
// dropped; a backup's manifest in place and its date stored) and before the
// message says so.
TEST_F(BackupTest, TheBarMovesOnAfterEveryStepAndReachesTheEndOnlyWhenTheWorkIsDone) {
  dbtest::Connection a;
  Fill(a);
  dbtest::Connection b;
  ConnectEmpty(b);
  struct Case {
    bool backup;
    dbtest::Connection& c;
    QString folder;
  } cases[] = {{true, a, Folder("first")}, {true, a, Folder("first")}, {false, b, Folder("first")}};
  // ADMIN's date of the last backup, cleared or asked for.
  TzrTable& users = a.data->UserData().Table;
  const auto adminRow = [&] { ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup ? "backup" : "restore");
    prompt.messages.clear();
    adminRow();
    users.Edit();
    users.FieldByName("BackupLastDate").Clear();
    users.Post();
    QStringList log;  // "step ..." and "bar <value>"
    bool doneAt100 = false;
    prompt.dialogs.push_back([&](QDialog& d) {
      auto& f = dynamic_cast<TDBBackupForm&>(d);
      QObject::connect(f.Progress, &QProgressBar::valueChanged, [&](int value) {
        log << "bar " + QString::number(value);
        if (value != 100) return;
        if (c.backup) {
          adminRow();
          doneAt100 = QFileInfo(c.folder + "/" + backupfolder::kManifestName).isFile() &&
                      !users.FieldByName("BackupLastDate").IsNull() && prompt.messages.empty();
        } else {
          doneAt100 = !b.data->TableListed("TRestoring") && b.data->TableListed("TValuationData") &&
                      prompt.messages.empty();
        }
      });
      f.OnStepForTesting = [&](const QString& step) { log << "step " + step; };
      f.Controller().OnStepForTesting = [&](const std::string& step, const std::string& table) {
        log << QString::fromStdString("step " + step + " " + table);
      };
      d.show();
      QTest::keyClicks(f.Path, c.folder);
      QTest::mouseClick(f.btnStart, Qt::LeftButton);
      return QDialog::Rejected;
    });
    TDBBackupForm form(*c.c.data);
    if (c.backup)
      form.ExecuteBackup();
    else
      form.ExecuteRestore();
    ASSERT_EQ(prompt.MessageTexts(), QStringList({c.backup ? "Backup complete." : "Restore complete."}));

    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.back(), "bar 100");
    EXPECT_TRUE(doneAt100);
    int last = -1;
    for (const QString& e : log) {
      if (!e.startsWith("bar ")) continue;
      const int value = e.mid(4).toInt();
      if (last == -1 && value == 0) continue;  // the run starts the bar again
      EXPECT_GT(value, last) << log.join(", ").toStdString();
      last = value;
    }
    for (int i = 0; i < log.size(); ++i) {
      if (!log[i].startsWith("step ")) continue;
      int next = i + 1;
      while (next < log.size() && !log[next].startsWith("bar ") && !log[next].startsWith("step definition")) ++next;
      EXPECT_TRUE(next < log.size() && log[next].startsWith("bar "))
          << log[i].toStdString() << " is not followed by a move of the bar";
    }
    EXPECT_TRUE(log.contains(c.backup ? "step manifest" : "step restored"));
    EXPECT_TRUE(log.contains("step replace TValuationData"));
  }
}

// Another program's database with a table of the marker's name is no
// killed restore: it keeps its tables and is refused as foreign.
TEST_F(BackupTest, AForeignTableNamedLikeTheRestoreMarkerIsLeftAlone) {
  dbtest::Connection c;
  ASSERT_TRUE(c.data->Connect());
  TzrTable t;
  db::Bind(t, c.data->Database(), "TRestoring");
  db::AddColumn(t, "Note", db::Column::Integer);
  t.CreateTable();
  c.data->Disconnect();
  const auto files = Files(c.ConfigFolder() + "data");
  prompt.messages.clear();
  EXPECT_FALSE(c.data->Connect());
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Not a Kelvo Tessivar database."}));
  c.data->Disconnect();
  EXPECT_EQ(Files(c.ConfigFolder() + "data"), files);
}

// Only a whole backup is restored: every table file as its manifest
// describes it, or (made before manifests) one that no interrupted backup
// touched. A refusal restores nothing.
TEST_F(BackupTest, RestoreTakesOnlyAWholeBackup) {
  dbtest::Connection a;
  Fill(a);
  a.data->UserName.clear();
  Backup(a, Folder("whole"));
  ASSERT_TRUE(QFileInfo::exists(Folder("whole/KelvoTessivar.manifest")));
  const auto rows = Dump(a.data->Database());
  struct Case {
    const char* name;
    std::function<void(const QString& folder)> change;
    const char* says;  // nullptr: restored
  };
  const auto flipLastByte = [](const QString& file) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 at = f.size() - 1;
    f.seek(at);
    const char c = f.read(1)[0];
    f.seek(at);
    f.write(QByteArray(1, char(c ^ 0x20)));
  };
  const std::vector<Case> cases = {
      {"flipped", [&](const QString& f) { flipLastByte(f + "/TLookup.zr1"); }, "does not match its manifest: TLookup.zr1"},
      {"missing", [](const QString& f) { QFile::remove(f + "/TUser.zr1"); }, "TUser.zr1 is missing"},
      {"manifest cut",
       [](const QString& f) {
         QFile m(f + "/KelvoTessivar.manifest");
         ASSERT_TRUE(m.open(QIODevice::ReadWrite));
         m.resize(m.size() / 2);
       },
       "is damaged (line"},
      {"older, marked",
       [](const QString& f) {
         QFile::remove(f + "/KelvoTessivar.manifest");
         kelvo::WriteFileAtomically(f + "/KelvoTessivar.incomplete", "x");
       },
       "is incomplete"},
      {"older, work folder beside",
       [](const QString& f) {
         QFile::remove(f + "/KelvoTessivar.manifest");
         QDir().mkpath(QFileInfo(f).path() + "/." + QFileInfo(f).fileName() + ".backup-a1b2c3/replaced");
       },
       "may hold tables of two backups"},
      {"older, whole", [](const QString& f) { QFile::remove(f + "/KelvoTessivar.manifest"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = Folder(QString("cases/%1/backup").arg(c.name));
    CopyTree(Folder("whole"), folder);
    c.change(folder);
    dbtest::Connection b;
    ConnectEmpty(b);
    prompt.messages.clear();
    Restore(b, folder);
    ASSERT_EQ(prompt.messages.size(), 1u);
    if (!c.says) {
      EXPECT_EQ(prompt.messages[0].text, "Restore complete.");
      EXPECT_EQ(Dump(b.data->Database()), rows);
      continue;
    }
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    EXPECT_TRUE(prompt.messages[0].text.contains(c.says)) << prompt.messages[0].text.toStdString();
    EXPECT_FALSE(b.data->DatabaseExists());
  }
}

// A folder without a manifest (a backup made before manifests, or copied
// by hand) is checked before anything is written: every table of the
// schema there, each opening, and this program's. Each fault is refused
// naming its file, and the database stays empty.
TEST_F(BackupTest, RestoreWithoutAManifestRefusesAFolderMissingOrDamagingATableNamingTheFile) {
  dbtest::Connection a;
  Fill(a);
  a.data->UserName.clear();
  // Stored files over many blocks, so that a file cut short loses records.
  TzrTable& blob = a.data->ValuationData().BlobTable;
  for (int i = 0; i < 8; ++i) {
    blob.Append();
    blob.FieldByName("Data").SetAsString(std::string(200000, char('a' + i)));
    blob.Post();
  }
  Backup(a, Folder("whole"));
  ASSERT_TRUE(QFile::remove(Folder("whole/KelvoTessivar.manifest")));
  // The same database under another program's signature.
  TzrTable& system = a.data->SystemData().Table;
  system.Open();
  system.First();
  system.Edit();
  system.FieldByName("DatabaseName").SetAsString("OtherProgram");
  system.Post();
  system.Close();
  Backup(a, Folder("foreign"));
  ASSERT_TRUE(QFile::remove(Folder("foreign/KelvoTessivar.manifest")));

  const auto overwrite = [](const QString& file, qint64 at, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << file.toStdString();
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
  };
  struct Case {
    QString name;
    QString from;  // the folder copied
    std::function<void(const QString& folder)> change;
    QString says;
  };
  std::vector<Case> cases;
  for (const QString& table : a.data->SchemaTableNames())
    cases.push_back({table + " missing", "whole", [table](const QString& f) { QFile::remove(f + "/" + table + ".zr1"); },
                     "is incomplete: " + table + ".zr1 is missing."});
  cases.push_back({"two missing", "whole",
                   [](const QString& f) {
                     QFile::remove(f + "/TValuation.zr1");
                     QFile::remove(f + "/TUser.zr1");
                   },
                   "TValuation.zr1 and TUser.zr1 are missing."});
  cases.push_back({"cut short", "whole",
                   [](const QString& f) {
                     QFile file(f + "/TValuationData.zr1");
                     ASSERT_GT(file.size(), 1600000);
                     ASSERT_TRUE(file.resize(file.size() / 2));
                   },
                   "TValuationData.zr1"});  // refused at its open, or when its records are read
  cases.push_back({"garbage", "whole",
                   [&overwrite](const QString& f) { overwrite(f + "/TLookup.zr1", 0, QByteArray(4096, '\xa5')); },
                   "is damaged: TLookup.zr1 cannot be opened ("});
  cases.push_back({"another database", "foreign", [](const QString&) {},
                   "holds no backup of a Kelvo Tessivar database. Its TSystem.zr1 is another program's."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString folder = Folder("cases/" + c.name + "/backup");
    CopyTree(Folder(c.from), folder);
    c.change(folder);
    dbtest::Connection b;
    ConnectEmpty(b);
    prompt.messages.clear();
    Restore(b, folder);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    const QString& told = prompt.messages[0].text;
    EXPECT_TRUE(told.contains(c.says)) << told.toStdString();
    EXPECT_FALSE(told.contains("unnamed")) << told.toStdString();
    EXPECT_TRUE(told.contains("Nothing was restored.") || told.contains("The tables restored so far were removed."))
        << told.toStdString();
    b.data->CloseDatabase();
    EXPECT_EQ(QDir(b.ConfigFolder() + "data").entryList({"*.zr1"}, QDir::Files), QStringList());
  }
}

TEST_F(BackupTest, RestoreNeedsAnAdministrator) {
  dbtest::Connection a;
  Fill(a);
  Backup(a, Folder("backup"));
  dbtest::Connection b;
  ConnectEmpty(b);
  b.data->Admin = false;
  prompt.messages.clear();
  Restore(b, Folder("backup"));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
  EXPECT_FALSE(b.data->DatabaseExists());
}

// The reminder when the main window closes, with the clock of the data
// module set by the test.
class ReminderTest : public ProgramTest {
 protected:
  void SetUp() override {
    Prepare(m_sandbox.Environment());
    TMainData::Settings s = MainDataSettings(*m_startup);
    s.clock = [this] { return now; };
    m_mainData = std::make_unique<TMainData>(s);
    MainData = m_mainData.get();
    m_main = std::make_unique<TMainForm>();
    MainForm = m_main.get();
    m_main->SetMode(true);
    ASSERT_TRUE(MainData->Connect());
    MainData->CreateDatabase();
    ASSERT_TRUE(MainData->OpenTables());
    MainData->UserName = "ADMIN";
  }
  void TearDown() override {
    Stop();
    ResetEngineOptions();
  }
  // ADMIN's reminder and the date of the last backup.
  void SetReminder(int days, const QDateTime& last) {
    TzrTable& t = MainData->UserData().Table;
    ASSERT_TRUE(t.Locate("User", {std::string("ADMIN")}, 0));
    t.Edit();
    t.FieldByName("BackupReminder").SetAsInteger(days);
    db::SetDateTime(t.FieldByName("BackupLastDate"), db::ToDays(last));
    t.Post();
  }

  QDateTime now{QDate(2026, 5, 20), QTime(9, 30)};
};

TEST_F(ReminderTest, AsksFromSevenWholeDaysOnAndNoClosesWithoutBackup) {
  struct Case {
    int reminder;
    qint64 secondsAgo;
    bool asks;
  };
  const qint64 day = 86400;
  for (const Case& c : {Case{7, 7 * day - 3600, false}, Case{7, 7 * day, true}, Case{7, 30 * day, true},
                        Case{0, 400 * day, false}, Case{1, day, true}}) {
    SCOPED_TRACE(testing::Message() << c.reminder << " days, " << c.secondsAgo << " s ago");
    SetReminder(c.reminder, now.addSecs(-c.secondsAgo));
    m_prompt.questions.clear();
    if (c.asks) m_prompt.answers = {Answer::No};
    EXPECT_TRUE(m_main->close());
    EXPECT_EQ(m_prompt.questions, c.asks ? QStringList({"Backup data?"}) : QStringList());
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  }
}

TEST_F(ReminderTest, YesRunsTheBackupOfTheUsersFolderAndRestartsTheInterval) {
  SetReminder(7, now.addDays(-8));
  m_prompt.answers = {Answer::Yes};
  QTemporaryDir target;
  TypeFolderAndStart(m_prompt, target.filePath("kt"));
  EXPECT_TRUE(m_main->close());
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Backup"}));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Backup complete."}));
  EXPECT_FALSE(MainData->UserData().BackupDue("ADMIN"));
  EXPECT_TRUE(QFileInfo(target.filePath("kt/TProperty.zr1")).isFile());
  // A user without a TUser row is never reminded.
  MainData->UserName = "NOBODY";
  m_prompt.questions.clear();
  now = now.addYears(1);
  EXPECT_TRUE(m_main->close());
  EXPECT_TRUE(m_prompt.questions.isEmpty());
}

TEST_F(ReminderTest, DatabaseAdminSavesItsSettingsAlsoAfterCancel) {
  kelvo::WriteFileAtomically(m_startup->Options->DataDir + "database.ini", "[Settings]\nMultiUser=0\n");
  MainData->Admin = true;
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Database Administration");
    return QDialog::Rejected;
  });
  m_main->Action("OptionsDatabaseAdmin")->trigger();
  EXPECT_EQ(TIniFile(m_startup->Options->DataDir + "database.ini").ReadString("Settings", "AliasName", ""),
            "KelvoTessivar");
  EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(BackupTest, Pictures) {
  dbtest::Connection a;
  Fill(a);
  TDBBackupForm backup(*a.data);
  prompt.dialogs.push_back([](QDialog& d) {
    admintest::Screenshot(d, "database_backup");
    return QDialog::Rejected;
  });
  backup.ExecuteBackup();
  TDBBackupForm restore(*a.data);
  prompt.dialogs.push_back([](QDialog& d) {
    admintest::Screenshot(d, "database_restore");
    return QDialog::Rejected;
  });
  restore.ExecuteRestore();
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Backup", "Restore"}));
}

}  // namespace
