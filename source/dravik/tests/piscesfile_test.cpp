// The PISCES file service, offscreen: plain, zipped and password-zipped files
// opened with their prompts, the refusals, and saving as PISCES.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>

#include "Kelvo.h"
#include "MainFrm.h"
#include "PISCESFile.h"
#include "ProjFrm.h"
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
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"Invalid password.",
                         "Unable to open compressed file.\nNo password opened the compressed file."}));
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
  QFile archive(cpi);
  ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
  const std::optional<QByteArray> entry = pisces::ReadFirstEntry(
      archive.readAll(),
      [&](const QString&) -> std::optional<QString> {
        return ++tries == 1 ? std::optional<QString>("secret") : std::nullopt;
      },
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

TEST_F(PiscesFileTest, ValuesThatAreNotFiniteStopTheExport) {
  // A new valuation without tenants has figures for every field (no yield
  // is infinite for want of rent or value).
  TKelvo empty;
  empty.NewFromTemplate(QString());
  empty.Calculate();
  empty.CalculateDCF();
  EXPECT_TRUE(Service()->Export(m_sandbox.Path("home/empty.pie"), empty));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Completed."}));
  m_prompt.messages.clear();

  TKelvo k;
  ASSERT_TRUE(Service()->Import(Write("in.pie", Fixture("harbour_house_14.pie")), k));
  k.Calculate();
  k.CalculateDCF();
  PDataSet* t = k.TenantTable();
  t->First();  // Acme Stores
  t->Edit();
  t->IndexedFieldByName("ERV", 1)->SetAsFloat(std::numeric_limits<double>::infinity());
  t->Post();
  const QString pie = m_sandbox.Path("home/out.pie");
  EXPECT_FALSE(Service()->Export(pie, k));
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"Unable to save.\nTenant 'Acme Stores', field ERV2: the value is not a finite number."}));
  EXPECT_FALSE(QFile::exists(pie));
}

// A tenant's rent steps after the current rent, its Void and its address
// have no place in the file: with the notes shown, the message window lists
// each of them by property and tenant, beside the other notes (the file's
// own tenant values it has no place for, UpwardsOnly and floors, as well).
TEST_F(PiscesFileTest, TheMessageWindowNamesTheValuesNotWritten) {
  TKelvo k;
  ASSERT_TRUE(Service()->Import(Write("in.pie", Fixture("harbour_house_14.pie")), k));
  PDataSet* t = k.TenantTable();
  t->First();  // Acme Stores
  t->Edit();
  for (int n = 1; n < 10; ++n) {
    t->IndexedFieldByName("Date", n)->SetAsString("");
    t->IndexedFieldByName("Amount", n)->SetAsString("");
  }
  t->IndexedFieldByName("Date", 1)->SetAsString("rrd");
  t->IndexedFieldByName("Amount", 1)->SetAsString("127,500");
  t->IndexedFieldByName("Date", 2)->SetAsString("24/06/2030");
  t->IndexedFieldByName("Amount", 2)->SetAsString("140,000");
  t->FieldByName("Void")->SetAsInteger(1);
  t->FieldByName("Remarks")->SetAsString("Unit 1, Ground Floor");
  t->Post();
  k.Calculate();
  k.CalculateDCF();

  QStringList listed;
  m_prompt.dialogs.push_back([&listed](QDialog& d) {
    listed = dynamic_cast<TPiscesMsgForm&>(d).Messages->toPlainText().split('\n');
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(Service(true)->Export(m_sandbox.Path("home/out.pie"), k));
  EXPECT_TRUE(m_prompt.dialogs.empty());  // the message window was shown
  const QString acme = "Property 'Harbour House', tenant 'Acme Stores': ";
  for (const QString& expected :
       {acme + "rent steps 2-3 (127,500 from rrd, 140,000 from 24/06/2030) are not written.",
        acme + "Void (ticked) is not written.", acme + "the address (Remarks) \"Unit 1, Ground Floor\" is not written."})
    EXPECT_TRUE(listed.contains(expected)) << expected.toStdString() << "\n" << listed.join('\n').toStdString();
  EXPECT_TRUE(listed.contains("Element SellersCost not supported at Property level"));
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

// What the program shows for one refused file: a message box, or the message
// window with its line and a reason among the listed messages.
struct Refusal {
  const char* name;
  std::function<QString(const QString& path)> make;  // writes the file; the path to open
  std::optional<Answer> loadAnyway;                   // the answer to "Continue and load anyway?"
  QString box;                                        // the box's text (the path stands for %1)
  QString window;                                     // else the message window's line...
  QString reason;                                     // ...and a message it lists
};

class PiscesOpenTest : public ProgramTest {
 protected:
  void SetUp() override {
    Start();
    m_main->resize(900, 640);
    m_main->move(60, 40);
    m_main->show();
  }
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = m_sandbox.Path("home/" + name);
    EXPECT_TRUE(kelvo::WriteFileAtomically(path, bytes));
    return path;
  }
  // True when the dialog is owned by the main window and, shown, centred on it.
  bool OwnedAndCentred(QDialog& d) {
    d.show();
    const QPoint offset = d.frameGeometry().center() - m_main->frameGeometry().center();
    d.hide();
    EXPECT_LE(offset.manhattanLength(), 4) << d.windowTitle().toStdString();
    return d.parentWidget() == m_main.get() && offset.manhattanLength() <= 4;
  }
  // Answers the message window, keeping its line and listed messages.
  void ExpectMessageWindow(QString* line, QStringList* listed) {
    m_prompt.dialogs.push_back([this, line, listed](QDialog& d) {
      auto& form = dynamic_cast<TPiscesMsgForm&>(d);
      EXPECT_TRUE(OwnedAndCentred(form));
      *line = form.Message->text();
      *listed = form.Messages->toPlainText().split('\n');
      return int(QDialog::Rejected);
    });
  }
};

// Each refusal says why, loads nothing and leaves the valuation already open
// as it was.
TEST_F(PiscesOpenTest, RefusedFilesSayWhyAndLeaveTheOpenValuation) {
  const QByteArray good = Fixture("harbour_house_14.pie");
  QString line;
  QStringList listed;
  ExpectMessageWindow(&line, &listed);  // the notes of the good file (warnings on)
  m_main->OpenFile(Write("good.pie", good));
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  TKelvo& open = m_main->ProjectForms().front()->GetKelvo();
  const auto state = [&open] {
    QStringList s{PropertyName(open)};
    for (PDataSet* t : {open.TenantTable(), open.CaptypeTable(), open.LeaseTable(), open.CostTable()})
      s << QString::number(t->RecordCount());
    open.TenantTable()->First();
    s << TKelvo::FieldAsString(open.TenantTable()->FieldByName("Name"));
    return s;
  };
  const QStringList before = state();
  EXPECT_EQ(before, QStringList({"Harbour House", "2", "2", "1", "3", "Acme Stores"}));

  const auto variant = [&good](const char* from, const char* to) {
    return [&good, from, to](const QString& path) {
      QByteArray bytes = good;
      EXPECT_TRUE(bytes.contains(from)) << from;
      bytes.replace(from, to);
      EXPECT_TRUE(kelvo::WriteFileAtomically(path, bytes));
      return path;
    };
  };
  const QString tooLarge = QStringLiteral("It is larger than %1 bytes.").arg(pisces::kMaxFileBytes);
  const Refusal cases[] = {
      {"entity.pie", variant("<PISCES Version", "<!DOCTYPE PISCES [<!ENTITY f \"Core\">]>\n<PISCES Version"), {}, {},
       "Unable to import PISCES file", "The document declares entities, which are not accepted."},
      {"damaged.pie", variant("</PISCES>", "</PISCES"), Answer::Yes, {}, "Unable to import PISCES file", {}},
      {"void.pie", variant("EndVoidPeriod=\"0/3/0\"", "EndVoidPeriod=\"0/0/999999\""), {}, {},
       "Unable to read PISCES data",
       "'0/0/999999' is out of range: the relet date it gives after 24/12/2010 is no date a date field holds: "
       "property P-100 \"Harbour House\", unit 1 (tenant \"Acme Stores\"), Interest.EndVoidPeriod, line 30."},
      {"months.pie", variant("EndVoidPeriod=\"0/3/0\"", "EndVoidPeriod=\"0/2147483647/0\""), {}, {},
       "Unable to read PISCES data",
       "'0/2147483647/0' is out of range: the relet date it gives after 24/12/2010 is no date a date field holds: "
       "property P-100 \"Harbour House\", unit 1 (tenant \"Acme Stores\"), Interest.EndVoidPeriod, line 30."},
      {"whose.pie", variant("WhoseOption=\"2\"", "WhoseOption=\"-2147483648\""), {}, {},
       "Unable to read PISCES data",
       "'-2147483648' is out of range: Tenant BreakOption holds -32768 to 32767: property P-100 \"Harbour House\", unit 1 (tenant \"Acme Stores\"), Break.WhoseOption, line 31."},
      {"pipe.pie",
       [](const QString& path) {
         EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         return path;
       },
       {}, "Unable to open file %1.\nIt is not a regular file.", {}, {}},
      {"zero.pie",
       [](const QString& path) {
         EXPECT_TRUE(QFile::link("/dev/zero", path));
         return path;
       },
       {}, "Unable to open file %1.\nIt is not a regular file.", {}, {}},
      {"huge.pie",
       [](const QString& path) {  // sparse: no disk space taken
         QFile f(path);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(pisces::kMaxFileBytes + 1));
         return path;
       },
       {}, "Unable to open file %1.\n" + tooLarge, {}, {}},
      {"junk.cpi", variant("<PISCES", "<PISCES"), {}, "Unable to open compressed file.\nNot a zip archive.", {}, {}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    m_prompt.messages.clear();
    m_prompt.questions.clear();
    const QString path = c.make(m_sandbox.Path(QStringLiteral("home/") + c.name));
    if (c.loadAnyway) m_prompt.answers.push_back(*c.loadAnyway);
    line.clear();
    listed.clear();
    if (!c.window.isEmpty()) ExpectMessageWindow(&line, &listed);
    m_main->OpenFile(path);
    if (c.loadAnyway) EXPECT_EQ(m_prompt.questions, QStringList({"Validation failed.  Continue and load anyway?"}));
    if (!c.box.isEmpty()) {
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList({c.box.arg(path)}));
    } else {
      EXPECT_TRUE(m_prompt.messages.empty());
      EXPECT_EQ(line, c.window);
      if (!c.reason.isEmpty()) EXPECT_TRUE(listed.contains(c.reason)) << listed.join('\n').toStdString();
      EXPECT_FALSE(listed.isEmpty());
    }
    EXPECT_TRUE(m_prompt.dialogs.empty());  // the message window was shown
    m_prompt.dialogs.clear();
    EXPECT_EQ(m_main->ProjectForms().size(), 1);  // nothing loaded
    EXPECT_EQ(state(), before);
  }
}

// A 1.5 file whose address line (PrimaryAddressableObject, a blank and
// Street) runs to 80 characters against the field's 47 opens: Address1 keeps
// the first 47, and the message window names the property, the field and
// the 33 characters cut, whether the notes are shown or not.
TEST_F(PiscesOpenTest, ATextTooLongForItsFieldOpensCutAndSaysSo) {
  QByteArray bytes = Fixture("harbour_house_15.pie");
  const QByteArray street = "Quay Street, Harbourside Business Park, Western Docks Industrial Estate North";  // 77
  ASSERT_EQ(street.size(), 77);
  bytes.replace("Street=\"Quay Street\"", "Street=\"" + street + "\"")
      .replace("<Property Reference=\"P-200\">Albion Works</Property>", "")
      .replace("Property=\"2\"", "Property=\"1\"");
  const QString file = Write("long.pie", bytes);
  const QString warning = "In property \"Harbour House\", Property Address1 \"12 " + street.left(37) +
                          "...\" is longer than 47 characters: its last 33 characters were cut.";
  for (const bool notes : {false, true}) {
    SCOPED_TRACE(notes ? "notes shown" : "notes not shown");
    StartupData->Options->ShowPISCESWarnings = notes;
    QString line;
    QStringList listed;
    ExpectMessageWindow(&line, &listed);
    const size_t open = m_main->ProjectForms().size();
    m_main->OpenFile(file);
    ASSERT_EQ(m_main->ProjectForms().size(), open + 1);
    EXPECT_TRUE(m_prompt.dialogs.empty());  // the message window was shown
    EXPECT_EQ(line, "File successfully imported");
    if (notes)
      EXPECT_TRUE(listed.contains(warning) && listed.size() > 1) << listed.join('\n').toStdString();
    else
      EXPECT_EQ(listed, QStringList{warning});
    PDataSet* p = m_main->ProjectForms().back()->GetKelvo().PropertyTable();
    p->First();
    EXPECT_EQ(TKelvo::FieldAsString(p->FieldByName("Address1")), "12 " + street.left(44));
    EXPECT_EQ(TKelvo::FieldAsString(p->FieldByName("Address3")), "Bristol");  // the rest read as before
  }
  EXPECT_TRUE(m_prompt.messages.empty());
}

// A 1.5 file with two capitalisation categories that the tenant's link cuts
// alike opens with two types, each tenant at its own rates: by hand 10,000
// / 5% + 20,000 / 8% = 200,000 + 250,000 = 450,000 (before: 375,000). The
// message window, with the notes off, names the cut and the renaming.
TEST_F(PiscesOpenTest, CategoriesCutAlikeOpenAsTwoTypesAndSaySo) {
  StartupData->Options->ShowPISCESWarnings = false;
  QString line;
  QStringList listed;
  ExpectMessageWindow(&line, &listed);
  m_prompt.openNames.push_back(Write("park.pie", Fixture("retail_park_15.pie")));
  m_main->Action("FileOpen")->trigger();
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  EXPECT_EQ(line, "File successfully imported");
  const QString cut = "In property \"Retail Park\", Tenant ActionName1 \"Northern Region Retail Warehouse Park - Unit "
                      "%1 rates\" is longer than 31 characters: its last 21 characters were cut. ";
  EXPECT_EQ(listed, QStringList({cut.arg("A") + "Its Captype record is named the same, so that the two still match.",
                                 cut.arg("B") + "As kept, \"Northern Region Retail Warehous\" is the name of another "
                                                "capitalisation type already, so it is named \"Northern Region Retail "
                                                "Wareho~2\" in its Captype record and in the ActionName1 of its "
                                                "tenants, a type of its own."}));
  TKelvo& k = m_main->ProjectForms().front()->GetKelvo();
  k.Calculate();
  EXPECT_NEAR(k.Gross(), 450000, 1e-6);
}

// The password dialog and the property chooser belong to the main window and
// appear centred on it.
TEST_F(PiscesOpenTest, DialogsAreOwnedByAndCentredOnTheMainWindow) {
  StartupData->Options->ShowPISCESWarnings = false;
  const QString locked = m_sandbox.Path("home/locked.cpi");
  ASSERT_EQ(pisces::WriteSingleEntryArchive(locked, "locked.pie", Fixture("harbour_house_14.pie"), "pw"),
            pisces::ZipResult::kSaved);
  m_prompt.dialogs.push_back([this](QDialog& d) {
    auto& form = dynamic_cast<TGetPasswordForm&>(d);
    EXPECT_TRUE(OwnedAndCentred(form));
    form.Password->setText("pw");
    return int(QDialog::Accepted);
  });
  m_main->OpenFile(locked);
  EXPECT_EQ(m_main->ProjectForms().size(), 1);

  m_prompt.dialogs.push_back([this](QDialog& d) {
    EXPECT_TRUE(OwnedAndCentred(dynamic_cast<TOpenPiscesForm&>(d)));
    return int(QDialog::Rejected);
  });
  m_main->OpenFile(Write("two.pie", Fixture("harbour_house_15.pie")));
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_EQ(m_main->ProjectForms().size(), 1);
}

// The example valuation saved as PISCES by its window: the file is valid
// against the schema delivered beside the program, and opening it passes
// validation and is then refused for its version.
TEST_F(PiscesOpenTest, AnExportedFileValidatesAndIsRefusedForItsVersion) {
  StartupData->Options->ShowPISCESWarnings = false;
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  const QString source = QString::fromUtf8(src ? src : "..");
  const QString schema = source + "/PiscesSchemas/v161_schema.xsd";
  ASSERT_TRUE(QDir().mkpath(m_sandbox.ProgramFolder() + "PiscesSchemas"));
  ASSERT_TRUE(QFile::copy(schema, m_sandbox.ProgramFolder() + "PiscesSchemas/v161_schema.xsd"));
  const QString val = m_sandbox.Path("home/example.val");
  ASSERT_TRUE(QFile::copy(source + "/data/example.val", val));
  m_main->OpenFile(val);
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  const QString pie = m_sandbox.Path("home/example.pie");
  ASSERT_TRUE(m_main->ProjectForms().front()->SaveToFile(pie));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Completed."}));
  EXPECT_EQ(std::system(("xmllint --noout --schema '" + schema.toStdString() + "' '" + pie.toStdString() + "' 2>&1")
                            .c_str()),
            0);

  m_prompt.messages.clear();
  m_main->OpenFile(pie);
  EXPECT_TRUE(m_prompt.questions.isEmpty());  // no "Validation failed."
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Version 1.6.1 not supported."}));
  EXPECT_EQ(m_main->ProjectForms().size(), 1);
}

}  // namespace
