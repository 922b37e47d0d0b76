// The file-mode login at start, the System Options dialog and the User
// Settings dialog, driven through the main window as the user would.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "CommandLine.h"
#include "IniFile.h"
#include "Kelvo.h"
#include "KelvoDLL.h"
#include "LoginFrm.h"
#include "MainFrm.h"
#include "PasswordHash.h"
#include "ProjFrm.h"
#include "Services.h"
#include "StartFrm.h"
#include "SysOpFrm.h"
#include "TestSupport.h"
#include "UserSettingsDlg.h"
#include "UsersSupport.h"
#include "UsersFile.h"

namespace {

// The file's bytes; none if it is not there (yet).
QByteArray FileBytes(const QString& path) {
  // The result of the read is dropped, so an absent file and an empty one both come back as no
  // bytes. Tests that must know whether a file exists ask QFileInfo::exists instead.
  QByteArray bytes;
  kelvo::ReadWholeFile(path, &bytes);
  return bytes;
}

// Fixture that starts the program for each test. A test queues handlers in m_prompt.dialogs before
// it triggers whatever opens the dialogs; each handler works the controls of one dialog and
// returns its result code. Handlers must be queued in the order in which the dialogs appear.
class SettingsTest : public ProgramTest {
 protected:
  void SetUp() override { Start(); }
  // The options a test puts in force also change the engine's Defaults(), which is reached through
  // a global call. Without the reset, a VAT rate of 20 set by one test could reach another that
  // expects 17.5.
  void TearDown() override {
    Stop();
    ResetEngineOptions();
  }

  TKelvoOptions& Options() { return *StartupData->Options; }
  // DataDir is joined without a separator, so it has to end in a slash.
  QString UsersIni() { return Options().DataDir + "users.ini"; }
  // Replaces the whole options file with the one setting that turns the login on, then reloads it
  // so that the running options know of it before Start is called. The function returns void
  // because ASSERT_TRUE needs that; a failed assertion leaves only this helper, not the test that
  // called it.
  void AskForUsers() {
    ASSERT_TRUE(kelvo::WriteFileAtomically(Options().IniFileName, "[Network]\nMultiUser=1\n"));
    Options().LoadOptions();
  }
  // The welcome dialog after a successful login: cancelled.
  void ExpectWelcome() {
    // Queue this after the login handler, since the welcome dialog comes second. Rejecting it does
    // not end the program: Start still returns true in the tests that use it.
    m_prompt.dialogs.push_back([](QDialog& d) {
      EXPECT_NE(dynamic_cast<TStartForm*>(&d), nullptr);
      return int(QDialog::Rejected);
    });
  }

};

// ---------------------------------------------------------------------------
// Login

TEST_F(SettingsTest, ScrambledUserLogsInIsRewrittenAndGetsTheirFolder) {
  AskForUsers();
  // Two users with scrambled passwords: Alice logs in, and Bob's entry shows later that a login
  // rewrites only the entry of the user concerned.
  ASSERT_TRUE(kelvo::WriteFileAtomically(UsersIni(), "[Alice]\nPassword=" + Scramble("Tulip").toLatin1() +
                                                         "\nValuationFilePath=/srv/alice/\n[Bob]\nPassword=" +
                                                         Scramble("x").toLatin1() + "\n"));
  // Taken before the login and compared at the end: Alice's folder applies to the session but must
  // not be stored in the user's own settings file.
  const QByteArray userIni = FileBytes(StartupData->Settings->UserIniFile);
  m_prompt.dialogs.push_back([this](QDialog& d) {
    auto* login = dynamic_cast<TLoginForm*>(&d);
    // EXPECT_NE with an explicit return, because the ASSERT macros return without a value and
    // cannot be used in a handler that returns int.
    EXPECT_NE(login, nullptr);
    if (!login) return int(QDialog::Rejected);
    EXPECT_EQ(login->windowTitle(), "Login");
    EXPECT_FALSE(login->User->isEditable());
    EXPECT_EQ(login->User->count(), 2);
    EXPECT_EQ(login->Password->echoMode(), QLineEdit::Password);
    login->User->setCurrentText("Alice");
    login->Password->setText("tulip");  // the stored password has a capital
    login->Button1->click();
    // Rejected is 0, the result a dialog has before anything is accepted, so this shows that the
    // wrong password did not let the user in.
    EXPECT_EQ(login->result(), int(QDialog::Rejected));  // still open
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Incorrect password."}));
    EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Information);
    // The right capitals with a space on either side are accepted, so the spaces around a typed
    // password do not count, while its case does as long as the entry is scrambled.
    login->Password->setText(" Tulip ");
    login->Button1->click();
    return login->result();
  });
  ExpectWelcome();
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  EXPECT_TRUE(StartupData->LoggedIn);
  EXPECT_EQ(StartupData->UserName, "Alice");
  EXPECT_EQ(StartupData->Settings->FilesFolder, "/srv/alice/");
  EXPECT_EQ(m_main->OpenDialogFolder, "/srv/alice/");
  EXPECT_EQ(m_main->SaveDialogFolder, "/srv/alice/");
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login", "Welcome"}));
  // The entry is a hash (of the password lower-cased) now; the other user
  // and "User.ini" are untouched.
  const TIniFile users(UsersIni());
  EXPECT_TRUE(kelvo::VerifyPassword(users.ReadString("Alice", "Password", QString()), "tulip"));
  EXPECT_EQ(users.ReadString("Bob", "Password", QString()), Scramble("x"));
  EXPECT_EQ(FileBytes(StartupData->Settings->UserIniFile), userIni);
}

// Checks the two refusals that come before any password check, on forms built directly and never
// run as modal dialogs. Both messages are compared together at the end, so their order matters
// too.
TEST_F(SettingsTest, LoginButtonChecksNameThenPassword) {
  ASSERT_TRUE(kelvo::WriteFileAtomically(UsersIni(), "[Alice]\nPassword=" + Scramble("pw").toLatin1() + "\n"));
  TUsersFile users(UsersIni());
  TLoginForm login(users);
  // Index -1 leaves the list with no selection, so the current name is empty.
  login.User->setCurrentIndex(-1);
  login.Button1->click();
  // Another program removed the user after the list was read.
  ASSERT_TRUE(kelvo::WriteFileAtomically(UsersIni(), "[Bob]\n"));
  TUsersFile changed(UsersIni());
  TLoginForm stale(changed);
  // The form was filled from a list holding only Bob, so Alice is added by hand to act as the
  // outdated entry. This has to come before setCurrentText, which on a list that is not editable
  // selects only a text already in it.
  stale.User->addItem("Alice");
  stale.User->setCurrentText("Alice");
  stale.Button1->click();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Please enter a user name.", "User does not exist."}));
  EXPECT_EQ(login.result(), int(QDialog::Rejected));
  EXPECT_EQ(stale.result(), int(QDialog::Rejected));
}

TEST_F(SettingsTest, ExitAtTheLoginEndsTheProgram) {
  AskForUsers();
  ASSERT_TRUE(kelvo::WriteFileAtomically(UsersIni(), "[Alice]\nPassword=684\n"));
  m_prompt.dialogs.push_back([](QDialog& d) {
    static_cast<TLoginForm&>(d).Button2->click();
    return d.result();
  });
  // False tells the caller not to go on. No message is expected either: leaving at the login is a
  // choice, not an error.
  EXPECT_FALSE(StartupData->Start(*m_main, TCommandLine({})));
  EXPECT_FALSE(StartupData->LoggedIn);
  EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(SettingsTest, NoUsersSwitchesTheLoginOffButAnUnreadableListDoesNot) {
  AskForUsers();
  // Unreadable: nobody is let in, and the next start asks again.
  ASSERT_TRUE(QDir().mkpath(UsersIni()));
  EXPECT_FALSE(StartupData->Start(*m_main, TCommandLine({})));
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_TRUE(m_prompt.messages[0].text.contains("cannot be read")) << m_prompt.messages[0].text.toStdString();
  // The options file is unchanged to the byte. Had MultiUser been cleared here, damage to the user
  // list would have turned the login off.
  EXPECT_EQ(FileBytes(Options().IniFileName), "[Network]\nMultiUser=1\n");

  // Missing: the start goes on without a login, and later starts do not ask.
  ASSERT_TRUE(QDir(UsersIni()).removeRecursively());
  // Drops the error of the first start, so that the next comparison covers the second start alone.
  m_prompt.messages.clear();
  ExpectWelcome();
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"No users found.\r\n\r\nPlease use admin utility to setup users and file locations."}));
  EXPECT_FALSE(StartupData->LoggedIn);
  EXPECT_FALSE(Options().MultiUser);
  // The fallback passed is true, so the check passes only if a false value was really written; a
  // key that was simply left out would fail it.
  EXPECT_FALSE(TIniFile(Options().IniFileName).ReadBool("Network", "MultiUser", true));
}

// ---------------------------------------------------------------------------
// System Options

// Sets every control of the dialog to a value other than the default.
void ChangeEverything(TSystemOptionsForm& f) {
  // Must give the same values on each call: one test fills the dialog with it, then fills a second
  // form the same way to get the expected values.
  f.btnNumber->setChecked(true);
  f.ShowTenantNumber->setChecked(true);
  f.VoidPeriod->setValue(9);
  f.ReviewFrequency->setValue(3);
  f.AutoSetOverrented->setChecked(false);
  f.AutoSetUpwardOnlyReviews->setChecked(false);
  // Uses all three decimals that the box shows, so a value rounded on its way to the file would be
  // noticed.
  f.VAT->setValue(20.125);
  f.CondenseIncome->setChecked(true);
  f.MaxIterations->setValue(250);
  f.MaxYield->setValue(150.5);
  f.NewProjectedMethod->setChecked(true);
  f.MaxIRRIterations->setValue(75);
  f.MaxIRR->setValue(80.25);
  f.MinIRR->setValue(-30.5);
  f.UpwardOnlyRentalGrowth->setChecked(false);
  f.DefaultValuation->setText("/srv/templates/office.val");
  f.MultiUser->setChecked(true);
  f.ReportHeader->setText("Strictly private");
  // The dash is not ASCII, so the footer also tests that text is written to the file as UTF-8.
  f.ReportFooter->setText(QString::fromUtf8("Orvane Valuers – Leeds"));
  f.ReportLogo->setText("/srv/logo.bmp");
  f.Company->setText("Orvane Ltd");
  f.ShowPiscesWarnings->setChecked(false);
  f.chkPropertySearch->setChecked(true);
}

TEST_F(SettingsTest, SystemOptionsOKWritesEverySettingInTheFixedOrder) {
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto* f = dynamic_cast<TSystemOptionsForm*>(&d);
    EXPECT_NE(f, nullptr);
    if (!f) return int(QDialog::Rejected);
    EXPECT_EQ(f->Pages->currentIndex(), 0);
    // File mode: Network shows, Professional does not.
    EXPECT_TRUE(f->Pages->isTabVisible(f->Pages->indexOf(f->NetworkPage)));
    EXPECT_FALSE(f->Pages->isTabVisible(f->Pages->indexOf(f->ProfessionalPage)));
    // Shown from the options (the defaults here).
    EXPECT_TRUE(f->btnName->isChecked());
    EXPECT_EQ(f->VoidPeriod->value(), 6);
    EXPECT_EQ(f->VAT->text(), "17.500%");
    EXPECT_EQ(f->MinIRR->value(), -49.0);
    ChangeEverything(*f);
    f->OKButton->click();
    return f->result();
  });
  // Returns only once the queued handler has finished with the dialog, so the checks below see the
  // stored result.
  m_main->Action("OptionsSystemOptions")->trigger();
  // Compares the complete file, so a new setting or a changed order of sections or keys has to be
  // entered here too. ApportionCoreExcess and SingleInstance are not touched by ChangeEverything
  // but are written all the same.
  EXPECT_EQ(FileBytes(Options().IniFileName).toStdString(),
            "[Valuer]\n"
            "TenantSortMethod=1\nVATRate=20.125\nMaxEqYieldIterations=250\nMaxEqYield=150.5\nCondenseIncome=1\n"
            "ApportionCoreExcess=0\nNewProjectedMethod=1\nMaxIRR=80.25\nMinIRR=-30.5\nMaxIRRIterations=75\n"
            "UpwardsOnlyRentalGrowth=0\n"
            "[Defaults]\nOverrented=0\nUpwardOnly=0\nVoidPeriod=9\nReviewFrequency=3\n"
            "[ProjectView]\nShowTenantNumbers=1\n"
            "[Templates]\nDefault=/srv/templates/office.val\n"
            "[Network]\nMultiUser=1\n"
            "[Run]\nSingleInstance=1\n"
            "[PISCES]\nShowWarnings=0\nCompany=Orvane Ltd\n"
            "[Reports]\nHeader=Strictly private\nFooter=Orvane Valuers – Leeds\nLogo=/srv/logo.bmp\n"
            "[Professional]\nPropertySearch=1\n");
  // The engine calculates with the new values at once.
  EXPECT_EQ(Defaults()->GetVATRate(), 20.125);
  EXPECT_EQ(Defaults()->GetTenantSortMethod(), 1);
  EXPECT_EQ(Defaults()->GetMinIRR(), -30.5);

  // Loaded back, the dialog shows what was stored.
  Options().LoadOptions();
  // One form is filled from the options just reloaded from disk, the other by the same changes
  // made directly. Equal Values() mean that no setting was lost or altered between dialog, file
  // and dialog.
  TSystemOptionsForm again;
  again.LoadFrom(Options());
  TSystemOptionsForm expected;
  ChangeEverything(expected);
  EXPECT_TRUE(again.Values() == expected.Values());
}

TEST_F(SettingsTest, SystemOptionsCancelWritesNothingAndRecalcDoesNotStore) {
  // Answers the question that cmdRecalc asks, not the Cancel button.
  m_prompt.answers = {Answer::Yes};
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = static_cast<TSystemOptionsForm&>(d);
    ChangeEverything(f);
    f.VoidPeriod->setValue(9);
    f.cmdRecalc->click();  // asks to update the open valuations
    f.CancelButton->click();
    return f.result();
  });
  m_main->Action("OptionsSystemOptions")->trigger();
  EXPECT_EQ(m_prompt.questions, QStringList({"Update relet dates in all opened valuations?"}));
  // No options file existed before the dialog, so its absence proves that nothing was written.
  EXPECT_FALSE(QFileInfo::exists(Options().IniFileName));
  // Still the default 6, although the recalculation was confirmed with 9 in the box: confirming it
  // does not put the new period in force.
  EXPECT_EQ(Defaults()->GetVoidPeriod(), 6);
  EXPECT_EQ(Defaults()->GetVATRate(), 17.5);
  EXPECT_FALSE(Options().MultiUser);
}

TEST_F(SettingsTest, SystemOptionsOKReordersOpenValuationsAndRecalcMovesTheirReletDates) {
  const QString file = m_sandbox.Path("home/two.val");
  {
    // The inner scope destroys this valuation before the main window opens the saved file.
    TKelvo k;
    k.NewFromTemplate(QString());
    const struct {
      const char* name;
      const char* number;
      int expiry;
    } tenants[] = {{"Able", "9", 20300630}, {"Baker", "1", 0}};
    for (const auto& t : tenants) {
      k.TenantTable()->Insert();
      k.TenantTable()->FieldByName("Name")->SetAsString(t.name);
      k.TenantTable()->FieldByName("Number")->SetAsString(t.number);
      k.TenantTable()->FieldByName("LeaseExpiryDate")->SetAsDate(t.expiry);
      k.TenantTable()->Post();
    }
    ASSERT_TRUE(k.SaveToFile(file));
  }
  m_main->OpenFile(file);
  TProjectForm* form = m_main->FindProjectForm(file);
  ASSERT_NE(form, nullptr);
  auto tenantNodes = [form] {
    // Walks the tree afresh on each call, so the same lambda serves before and after the options
    // change.
    QStringList out;
    QTreeWidget* tree = form->Tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == "Tenants")
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) out << tree->topLevelItem(i)->child(j)->text(0);
    return out;
  };
  EXPECT_EQ(tenantNodes(), QStringList({"Able", "Baker"}));

  m_prompt.answers = {Answer::Yes};
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = static_cast<TSystemOptionsForm&>(d);
    f.btnNumber->setChecked(true);
    f.ShowTenantNumber->setChecked(true);
    f.VoidPeriod->setValue(9);
    // The recalculation comes before OK, so it has to use the 9 in the box; the stored period is
    // still 6 at this point.
    f.cmdRecalc->click();
    f.OKButton->click();
    return f.result();
  });
  m_main->Action("OptionsSystemOptions")->trigger();
  // Both options show here: the number leads each text, and Baker's 1 now sorts before Able's 9.
  EXPECT_EQ(tenantNodes(), QStringList({"1 (Baker)", "9 (Able)"}));
  PDataSet* t = form->GetKelvo().TenantTable();
  // The next check reads ReletDate from the table's current record, so the search for Able has to
  // come first.
  ASSERT_NE(TKelvo::FindRecordByName(t, "Able"), nullptr);
  // Dates are numbers in the form yyyymmdd: 30 June 2030 plus 9 months is 30 March 2031. The
  // default of 6 months would have given 20301230.
  EXPECT_EQ(t->FieldByName("ReletDate")->AsDate(), 20310330);  // expiry + 9 months
  EXPECT_EQ(Defaults()->GetVoidPeriod(), 9);
}

TEST_F(SettingsTest, ValuesTheControlsCannotShowSurviveAnUnchangedOK) {
  // Each of the first three values is more than its control can express: four decimals in a box
  // that shows three, a sort method other than the two radio buttons, and a 2 behind a check box.
  ASSERT_TRUE(kelvo::WriteFileAtomically(Options().IniFileName,
                                         "[Valuer]\nVATRate=17.5555\nTenantSortMethod=7\nCondenseIncome=2\n"
                                         "[Defaults]\nVoidPeriod=5000\n"));
  Options().LoadOptions();
  // A void period past the range the dialog takes is no value of the
  // setting: named, and the default used (and saved).
  EXPECT_EQ(Options().SettingProblems(),
            QStringList{"[Defaults] VoidPeriod=5000 is outside its range 0 to 1,200; the default 6 is used."});
  m_main->SetMode(true);
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = static_cast<TSystemOptionsForm&>(d);
    EXPECT_FALSE(f.Pages->isTabVisible(f.Pages->indexOf(f.NetworkPage)));
    EXPECT_TRUE(f.Pages->isTabVisible(f.Pages->indexOf(f.ProfessionalPage)));
    // A stored 7 appears as the number button, whose own value is 1. Saving simply what the button
    // says would turn the 7 into 1.
    EXPECT_TRUE(f.btnNumber->isChecked());
    // The one control changed. It shows that OK does write the file, while the untouched settings
    // keep the values they were read with.
    f.ReviewFrequency->setValue(4);
    f.OKButton->click();
    return f.result();
  });
  m_main->Action("OptionsSystemOptions")->trigger();
  const TIniFile kt(Options().IniFileName);
  // Read as a string to compare the exact digits, which a rounded number would not keep.
  EXPECT_EQ(kt.ReadString("Valuer", "VATRate", ""), "17.5555");
  EXPECT_EQ(kt.ReadInteger("Valuer", "TenantSortMethod", 0), 7);
  EXPECT_EQ(kt.ReadInteger("Valuer", "CondenseIncome", 0), 2);
  EXPECT_EQ(kt.ReadInteger("Defaults", "VoidPeriod", 0), 6);
  EXPECT_EQ(kt.ReadInteger("Defaults", "ReviewFrequency", 0), 4);
}

TEST_F(SettingsTest, AnOptionsFileThatCannotBeWrittenIsReported) {
  // A directory in the place of the options file makes the write fail.
  ASSERT_TRUE(QDir().mkpath(Options().IniFileName));
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = static_cast<TSystemOptionsForm&>(d);
    f.VAT->setValue(20);
    f.OKButton->click();
    return f.result();
  });
  m_main->Action("OptionsSystemOptions")->trigger();
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Warning);
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith("The options could not be saved to "));
  EXPECT_EQ(Defaults()->GetVATRate(), 20.0);  // in force for this run
}

// ---------------------------------------------------------------------------
// User Settings

TEST_F(SettingsTest, UserSettingsStoreTheValuationFolderOnly) {
  TUserSettings& settings = *StartupData->Settings;
  const QString userIni = settings.UserIniFile;
  const QString chosen = m_sandbox.Path("home/valuations");
  const QString pisces = m_sandbox.Path("home/pisces");

  // Cancel keeps everything.
  m_prompt.folderNames = {chosen};
  // The first round picks a folder and then cancels, so the choice must be lost. The user file did
  // not exist before, and must not afterwards.
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = static_cast<TUserSettingsDlgForm&>(d);
    f.ValuationFilesButton->click();
    f.CancelButton->click();
    return f.result();
  });
  m_main->Action("OptionsUserSettings")->trigger();
  EXPECT_FALSE(QFileInfo::exists(userIni));

  // OK stores the chosen valuation folder; the PISCES folder is not kept.
  m_prompt.folderNames = {chosen, pisces};
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = static_cast<TUserSettingsDlgForm&>(d);
    EXPECT_EQ(f.windowTitle(), "User Settings");
    EXPECT_EQ(f.ValuationFolder(), settings.FilesFolder);
    EXPECT_TRUE(f.PISCESFolder().isEmpty());
    EXPECT_TRUE(f.ValuationFiles->isReadOnly());
    f.ValuationFilesButton->click();
    f.PISCESFilesButton->click();
    // The picked name has no slash at its end; the dialog adds it.
    EXPECT_EQ(f.PISCESFolder(), pisces + "/");
    f.OKButton->click();
    return f.result();
  });
  m_main->Action("OptionsUserSettings")->trigger();
  EXPECT_EQ(settings.FilesFolder, chosen + "/");
  // The whole file is compared, which also proves that no PISCES entry was written.
  EXPECT_EQ(FileBytes(userIni), ("[Paths]\nFiles=" + chosen + "/\n").toUtf8());
  // One folder box in the cancelled round and two in this one make three.
  EXPECT_EQ(m_prompt.dialogTitles.count("Select Directory"), 3);

  // Defaults, after the confirmation, bring back the default folders.
  m_prompt.answers = {Answer::No, Answer::Yes};
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = static_cast<TUserSettingsDlgForm&>(d);
    f.btnDefaults->click();
    EXPECT_EQ(f.ValuationFolder(), chosen + "/");
    f.btnDefaults->click();
    EXPECT_EQ(f.ValuationFolder(), settings.DefaultFilesFolder());
    EXPECT_EQ(f.PISCESFolder(), settings.DefaultPISCESFolder());
    f.OKButton->click();
    return f.result();
  });
  m_main->Action("OptionsUserSettings")->trigger();
  EXPECT_EQ(m_prompt.questions, QStringList({"Restore default file locations?", "Restore default file locations?"}));
  EXPECT_EQ(TIniFile(userIni).ReadString("Paths", "Files", ""), settings.DefaultFilesFolder());
}

TEST_F(SettingsTest, UserSettingsShowLongFoldersShortened) {
  TUserSettingsDlgForm f;
  TUserSettings settings("/opt/kt/", "/nowhere/User.ini", "/home/u/Documents");
  // 12 times 22 characters plus the 8 of the start make a path of 272 characters, too long for the
  // field.
  settings.FilesFolder = "/home/u/" + QString("very-long-folder-name/").repeated(12);
  f.LoadFrom(settings);
  f.show();
  // U+2026 is the ellipsis that marks the shortened text.
  EXPECT_TRUE(f.ValuationFiles->text().contains(QChar(0x2026))) << f.ValuationFiles->text().toStdString();
  // The getter has to return the full path and not the text on show; otherwise OK would store the
  // shortened one.
  EXPECT_EQ(f.ValuationFolder(), settings.FilesFolder);
}

}  // namespace
