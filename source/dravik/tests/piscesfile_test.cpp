// The PISCES file service, offscreen: plain, zipped and password-zipped files
// opened with their prompts, the refusals, and saving as PISCES.

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>

#include "Kelvo.h"
#include "PISCESFile.h"
#include "PiscesArchive.h"
#include "PiscesForms.h"
#include "SafeFile.h"
#include "TestSupport.h"

namespace {

QString FixtureDir() {
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  return QString::fromUtf8(src ? src : "..") + "/source/Kelvo/pisces/tests/fixtures/";
}

QByteArray Fixture(const char* name) {
  QFile f(FixtureDir() + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

QString PropertyName(TKelvo& k) {
  PDataSet* p = k.PropertyTable();
  if (p->RecordCount() != 1) return QStringLiteral("(%1 property records)").arg(p->RecordCount());
  p->First();
  return TKelvo::FieldAsString(p->FieldByName("Name"));
}

class PiscesFileTest : public ::testing::Test {
 protected:
  void SetUp() override { TKelvo::SetDateSeparator('/'); }

  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = m_sandbox.Path("home/" + name);
    EXPECT_TRUE(kelvo::WriteFileAtomically(path, bytes));
    return path;
  }
  // A service set up as the program does, with the tests' stand-in schema.
  std::unique_ptr<TPiscesFile> Service(bool showWarnings = false) {
    auto s = std::make_unique<TPiscesFile>();
    s->ShowWarnings = showWarnings;
    s->SchemaPath = FixtureDir() + "schemas";
    return s;
  }
  // Answers the message window, keeping its caption and message line.
  void ExpectMessageWindow(QStringList* shown) {
    m_prompt.dialogs.push_back([shown](QDialog& d) {
      auto& form = dynamic_cast<TPiscesMsgForm&>(d);
      *shown << form.windowTitle() << form.Message->text();
      return int(QDialog::Rejected);
    });
  }

  Sandbox m_sandbox;
  ScriptedPrompter m_prompt;
};

TEST_F(PiscesFileTest, OpensPlainAndZippedFiles) {
  const QString plain = Write("one.pie", Fixture("harbour_house_14.pie"));
  TKelvo a;
  EXPECT_TRUE(Service()->Import(plain, a));
  EXPECT_EQ(PropertyName(a), "Harbour House");
  EXPECT_TRUE(m_prompt.messages.empty());  // warnings off: nothing shown

  // With warnings on, the notes are listed after the read.
  QStringList shown;
  ExpectMessageWindow(&shown);
  TKelvo b;
  b.NewFromTemplate(QString());  // as the main window prepares it
  EXPECT_TRUE(Service(true)->Import(plain, b));
  EXPECT_EQ(shown, QStringList({"PISCES Import", "File successfully imported"}));
  EXPECT_EQ(PropertyName(b), "Harbour House");

  const QString zipped = m_sandbox.Path("home/one.CPI");  // the extension in any case
  ASSERT_EQ(pisces::WriteSingleEntryArchive(zipped, "one.pie", Fixture("harbour_house_14.pie"), QString()),
            pisces::ZipResult::kSaved);
  TKelvo c;
  EXPECT_TRUE(Service()->Import(zipped, c));
  EXPECT_EQ(PropertyName(c), "Harbour House");
}

TEST_F(PiscesFileTest, AWrongPasswordAsksAgainAndCancelGivesUp) {
  const QString locked = m_sandbox.Path("home/locked.cpi");
  ASSERT_EQ(pisces::WriteSingleEntryArchive(locked, "locked.pie", Fixture("harbour_house_14.pie"), "pw"),
            pisces::ZipResult::kSaved);
  QStringList shownPasswords;
  const auto answer = [&](const char* text) {
    m_prompt.dialogs.push_back([&, text](QDialog& d) {
      auto& form = dynamic_cast<TGetPasswordForm&>(d);
      shownPasswords << form.Password->text();
      EXPECT_EQ(form.Password->echoMode(), QLineEdit::Password);
      form.Password->setText(text);
      return int(QDialog::Accepted);
    });
  };
  answer("bad");
  answer("pw");
  TKelvo k;
  EXPECT_TRUE(Service()->Import(locked, k));
  EXPECT_EQ(shownPasswords, QStringList({"", "bad"}));  // each prompt shows the password tried
  EXPECT_EQ(PropertyName(k), "Harbour House");

  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
  TKelvo none;
  EXPECT_FALSE(Service()->Import(locked, none));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Invalid password.", "Unable to open compressed file."}));
}

TEST_F(PiscesFileTest, SeveralPropertiesAskWhichOne) {
  const QString file = Write("two.pie", Fixture("harbour_house_15.pie"));
  const auto choose = [&](int row, int result) {
    m_prompt.dialogs.push_back([row, result](QDialog& d) {
      auto& form = dynamic_cast<TOpenPiscesForm&>(d);
      EXPECT_EQ(form.Properties->count(), 2);
      EXPECT_EQ(form.Properties->currentRow(), 0);  // the first is selected
      if (row < 0)
        form.Properties->clearSelection();
      else
        form.Properties->setCurrentRow(row);
      return result;
    });
  };
  choose(1, QDialog::Accepted);
  TKelvo k;
  EXPECT_TRUE(Service()->Import(file, k));
  EXPECT_EQ(PropertyName(k), "Harbour House");
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Open PISCES File"}));

  choose(1, QDialog::Rejected);
  TKelvo cancelled;
  EXPECT_FALSE(Service()->Import(file, cancelled));
  choose(-1, QDialog::Accepted);
  TKelvo unselected;
  EXPECT_FALSE(Service()->Import(file, unselected));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"No property selected."}));

  // Albion Works has no Job: the read fails and says so.
  QStringList shown;
  choose(0, QDialog::Accepted);
  ExpectMessageWindow(&shown);
  TKelvo failed;
  EXPECT_FALSE(Service()->Import(file, failed));
  EXPECT_EQ(shown, QStringList({"PISCES Import", "Unable to read PISCES data"}));
}

TEST_F(PiscesFileTest, RefusedFiles) {
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* message;
  } cases[] = {
      {"v161.pie", "<Pisces Version=\"1.6.1\"><Property><ID>{A}</ID></Property></Pisces>",
       "Version 1.6.1 not supported."},
      {"v162.pie", "<Pisces Version=\"1.6.2\"/>", "Version 1.6.1 not supported."},
      {"none.pie", "<Pisces/>", "Version  not supported."},
      {"empty.pie", "<Pisces Version=\"1.5\"><Checksum/></Pisces>", "No properties in file."},
  };
  for (const Case& c : cases) {
    m_prompt.messages.clear();
    TKelvo k;
    EXPECT_FALSE(Service()->Import(Write(c.name, c.bytes), k)) << c.name;
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({c.message})) << c.name;
  }

  // A 1.6.1 file that breaks the schema fails validation; No ends the open.
  QStringList shown;
  m_prompt.answers.push_back(Answer::No);
  ExpectMessageWindow(&shown);
  TKelvo invalid;
  EXPECT_FALSE(Service()->Import(Write("bad161.pie", "<Pisces Version=\"1.6.1\"><Unit/></Pisces>"), invalid));
  EXPECT_EQ(m_prompt.questions, QStringList({"Validation failed.  Continue and load anyway?"}));
  EXPECT_EQ(shown, QStringList({"PISCES Import", "Validation failed."}));

  // A count that does not match the Checksum.
  QByteArray mismatch = Fixture("harbour_house_14.pie");
  mismatch.replace("Unit=\"2\"", "Unit=\"5\"");
  shown.clear();
  ExpectMessageWindow(&shown);
  auto service = Service();
  TKelvo counted;
  EXPECT_FALSE(service->Import(Write("mismatch.pie", mismatch), counted));
  EXPECT_EQ(shown, QStringList({"PISCES Import", "Unable to import PISCES file"}));
  EXPECT_TRUE(service->Log().Messages().contains("Unit checksum failed"));
}

TEST_F(PiscesFileTest, SavesAsPiscesAndZippedPisces) {
  TKelvo k;
  ASSERT_TRUE(Service()->Import(Write("in.pie", Fixture("harbour_house_14.pie")), k));
  k.Calculate();
  k.CalculateDCF();

  const QString pie = m_sandbox.Path("home/out.pie");
  EXPECT_TRUE(Service()->Export(pie, k));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Completed."}));
  EXPECT_EQ(std::system(("xmllint --noout '" + pie.toStdString() + "'").c_str()), 0);

  // Zipped with a password: the entry is named after the file.
  const QString cpi = m_sandbox.Path("home/Portfolio.cpi");
  EXPECT_TRUE(Service()->Export(cpi, k, "secret"));
  int tries = 0;
  QString reason;
  const std::optional<QByteArray> entry = pisces::ReadFirstEntry(
      cpi, [&](const QString&) -> std::optional<QString> { return ++tries == 1 ? std::optional<QString>("secret") : std::nullopt; },
      &reason);
  ASSERT_TRUE(entry) << reason.toStdString();
  EXPECT_TRUE(entry->contains("<Pisces Version=\"1.6.1\""));

  // A failed save says so, reports false and leaves the old file.
  m_prompt.messages.clear();
  ASSERT_TRUE(kelvo::WriteFileAtomically(pie, "old"));
  SafeFile::TEST_FailAt(SafeFile::kRename);
  EXPECT_FALSE(Service()->Export(pie, k));
  SafeFile::TEST_FailAt(SafeFile::kNoStep);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Unable to create file."}));
  QFile old(pie);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
}

TEST_F(PiscesFileTest, ProgressDialogCancelsOnlyWhenAsked) {
  TProgressDlgForm progress;
  progress.SetMax(3);
  progress.AddMessage("<b>Importing</b>");
  progress.AddMessage("file.pie");
  progress.show();
  progress.StepIt();
  EXPECT_EQ(progress.ProgressBar->value(), 1);
  EXPECT_FALSE(progress.Cancelled());
  // A click queued as an event counts once the events are processed.
  QMetaObject::invokeMethod(progress.btnCancel, "click", Qt::QueuedConnection);
  EXPECT_TRUE(progress.Cancelled());
  EXPECT_EQ(progress.HTMLabel->text(), "<b>Importing</b><br>file.pie");
}

}  // namespace
