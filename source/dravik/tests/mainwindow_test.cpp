// The main window and its document windows, offscreen: open a valuation,
// caption and tree, add, copy, delete, save as, reopen, the close question,
// the recent-file list across a restart, and a picture of the window.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include "Kelvo.h"
#include "MainFrm.h"
#include "ProjFrm.h"
#include "RecordSchema.h"
#include "Services.h"
#include "TestSupport.h"
#include "TreeForm.h"
#include "../../Kelvo/tests/ValFiles.h"

// A fault layer for the calculation library's saves, whose own test hook this
// program cannot reach: while armed, syncing any folder fails with EIO. The
// library's calls of fsync bind to this definition, which otherwise passes
// each call straight to the system.
namespace mainwindowtest {
std::atomic<bool> g_failFolderSync{false};
}  // namespace mainwindowtest

extern "C" int fsync(int fd) {
  struct stat st {};
  if (mainwindowtest::g_failFolderSync.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

// Runs the pending deletions of closed windows.
void Flush() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const char* const kTables[] = {"Tenant", "Captype", "Cost", "Lease"};

PDataSet* Table(TKelvo& k, const std::string& name) {
  if (name == "Tenant") return k.TenantTable();
  if (name == "Captype") return k.CaptypeTable();
  if (name == "Cost") return k.CostTable();
  return k.LeaseTable();
}

void AddRecord(PDataSet* t, const char* name, const std::function<void(PDataSet*)>& fill = {}) {
  t->Insert();
  t->FieldByName("Name")->SetAsString(name);
  if (fill) fill(t);
  t->Post();
}

// A small valuation with records in every table and values in fields of
// every type.
void MakeFixture(const QString& path) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("Name")->SetAsString("  Fixture House ");
  p->Post();
  AddRecord(k.TenantTable(), "Smith", [](PDataSet* t) {
    t->FieldByName("Number")->SetAsString("12");
    t->FieldByName("CurrentRent")->SetAsFloat(125000.25);
    t->FieldByName("LeaseExpiryDate")->SetAsDate(20311224);
    t->FieldByName("BreakDate")->SetAsDate(20300630);
    t->FieldByName("Frequency")->SetAsInteger(5);
    t->FieldByName("Amount2")->SetAsString("r * 1.5");
    t->FieldByName("Area7")->SetAsFloat(812.5);
    t->FieldByName("ActionName1")->SetAsString("Retail");
    t->FieldByName("ActionPerc1")->SetAsFloat(100);
  });
  AddRecord(k.TenantTable(), "Jones", [](PDataSet* t) { t->FieldByName("CurrentRent")->SetAsFloat(40000); });
  AddRecord(k.CaptypeTable(), "Retail", [](PDataSet* t) { t->FieldByName("CurrentRate")->SetAsFloat(6.5); });
  AddRecord(k.CaptypeTable(), "Office", [](PDataSet* t) { t->FieldByName("ReversionaryRate")->SetAsFloat(7.25); });
  AddRecord(k.CostTable(), "Insurance", [](PDataSet* t) {
    t->FieldByName("Amount")->SetAsFloat(1500);
    t->FieldByName("StartDate")->SetAsDate(20250101);
  });
  AddRecord(k.LeaseTable(), "Head Lease", [](PDataSet* t) {
    t->FieldByName("Tenure")->SetAsInteger(1);
    t->FieldByName("HeadRent3")->SetAsString("2,500");
  });
  ASSERT_TRUE(k.SaveToFile(path));
}

// Every field of every record, in table order, plus the property name.
struct Snapshot {
  QString property;
  std::map<std::string, std::vector<TRecordValues>> tables;
};

Snapshot Take(TKelvo& k) {
  Snapshot s;
  k.PropertyTable()->First();
  s.property = TKelvo::FieldAsString(k.PropertyTable()->FieldByName("Name"));
  for (const char* name : kTables) {
    PDataSet* t = Table(k, name);
    if (t->RecordCount() == 0) continue;
    t->First();
    while (!t->Eof()) {
      TRecordValues v;
      v.Read(t, name);
      s.tables[name].push_back(v);
      t->Next();
    }
  }
  return s;
}

QStringList Children(QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

QTreeWidgetItem* TopNode(QTreeWidget* tree, const QString& text) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
  return nullptr;
}

QTreeWidgetItem* Child(QTreeWidget* tree, const QString& group, const QString& text) {
  QTreeWidgetItem* g = TopNode(tree, group);
  for (int i = 0; g && i < g->childCount(); ++i)
    if (g->child(i)->text(0) == text) return g->child(i);
  return nullptr;
}

// The Name box of a record editor.
QLineEdit* NameBox(QDialog& d) {
  EXPECT_NE(dynamic_cast<TTreeForm*>(&d), nullptr);
  return d.findChild<QLineEdit*>(QStringLiteral("Name"));
}

// Answers a record editor: types `name` and presses OK.
std::function<int(QDialog&)> TypeName(const QString& name) {
  return [name](QDialog& d) {
    QLineEdit* box = NameBox(d);
    EXPECT_NE(box, nullptr);
    if (box) box->setText(name);
    d.accept();
    return d.result();
  };
}

class MainWindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    StartShown();
    m_fixture = m_sandbox.Path("home/fixture.val");
    MakeFixture(m_fixture);
  }

  // The main window at its test size, shown.
  void StartShown() {
    Start();
    m_main->resize(1100, 720);
    m_main->show();
  }
  TProjectForm* Open(const QString& file) {
    m_main->OpenFile(file);
    return m_main->FindProjectForm(file);
  }

  QString m_fixture;
};

TEST_F(MainWindowTest, OpensAFileWithCaptionTreeAndDocumentMenus) {
  EXPECT_FALSE(m_main->Menu("EditMenu")->menuAction()->isVisible());
  EXPECT_TRUE(m_main->Menu("ProgramOptionsMenu")->menuAction()->isVisible());
  // File > Open, in the user's files folder.
  m_prompt.openNames.push_back(m_fixture);
  m_main->Action("FileOpen")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles.back(), "Open");
  EXPECT_EQ(m_main->OpenDialogFolder, StartupData->Settings->FilesFolder);
  TProjectForm* form = m_main->FindProjectForm(m_fixture);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "fixture.val");
  EXPECT_FALSE(form->IsModified());
  QTreeWidget* tree = form->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 5);
  QStringList top;
  for (int i = 0; i < 5; ++i) top << tree->topLevelItem(i)->text(0);
  EXPECT_EQ(top, QStringList({"Fixture House", "Tenants", "Capitalisation Types", "Costs", "Leases"}));
  EXPECT_EQ(Children(TopNode(tree, "Tenants")), QStringList({"Jones", "Smith"}));  // sorted
  EXPECT_EQ(Children(TopNode(tree, "Capitalisation Types")), QStringList({"Office", "Retail"}));
  EXPECT_EQ(Children(TopNode(tree, "Costs")), QStringList({"Insurance"}));
  EXPECT_EQ(Children(TopNode(tree, "Leases")), QStringList({"Head Lease"}));

  EXPECT_TRUE(m_main->Menu("EditMenu")->menuAction()->isVisible());
  EXPECT_FALSE(m_main->Menu("ProgramOptionsMenu")->menuAction()->isVisible());
  // Each menu shown has its own Alt key (Alt+W opened Workbook or Window).
  QMap<QChar, QString> keys;
  for (QAction* a : m_main->menuBar()->actions()) {
    if (!a->isVisible()) continue;
    const int amp = a->text().indexOf('&');
    ASSERT_GE(amp, 0) << a->text().toStdString() << " has no Alt key";
    const QChar key = a->text().at(amp + 1).toLower();
    EXPECT_FALSE(keys.contains(key)) << a->text().toStdString() << " and " << keys.value(key).toStdString();
    keys.insert(key, a->text());
  }
  EXPECT_TRUE(m_main->Action("EditAddTenant")->isEnabled());
  EXPECT_FALSE(m_main->Action("FileSave")->isEnabled());
  EXPECT_FALSE(m_main->Action("FileConsolidation")->isEnabled());

  // Opening the same name again brings the window forward; no second copy.
  m_main->OpenFile(m_fixture);
  EXPECT_EQ(m_main->ProjectForms().size(), 1);

  // A missing file: the error with the system's reason, and no window left
  // behind.
  m_main->OpenFile(m_sandbox.Path("home/absent.val"));
  EXPECT_EQ(m_main->ProjectForms().size(), 1);
  ASSERT_FALSE(m_prompt.messages.empty());
  EXPECT_EQ(m_prompt.messages.back().text,
            "Unable to open file " + m_sandbox.Path("home/absent.val") + ".\nNo such file or directory.");
  EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Error);
  // A named pipe (no writer) or a device is no valuation: the same error at
  // once, instead of waiting on it.
  const QString pipe = m_sandbox.Path("home/pipe.val");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  for (const QString& special : {pipe, QStringLiteral("/dev/zero")}) {
    m_main->OpenFile(special);
    EXPECT_EQ(m_main->ProjectForms().size(), 1);
    ASSERT_FALSE(m_prompt.messages.empty());
    EXPECT_EQ(m_prompt.messages.back().text, "Unable to open file " + special + ".\nIt is not a regular file.");
  }

  // Closing the last document swaps the menus back.
  form->close();
  Flush();
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
  EXPECT_FALSE(m_main->Menu("EditMenu")->menuAction()->isVisible());
  EXPECT_FALSE(m_main->Action("EditAddTenant")->isEnabled());
}

// Deleting a capitalisation type that tenants are linked to (in any of
// their five links, by the exact name) names them in the question: the first
// ten in table order, then how many more. A type no tenant uses is asked
// about as before. No keeps the type; Yes deletes it alone.
TEST_F(MainWindowTest, DeletingACaptypeInUseNamesItsTenants) {
  const QString file = m_sandbox.Path("home/linked.val");
  {
    TKelvo k;
    k.NewFromTemplate(QString());
    const auto tenant = [&k](const QString& name, int link, const char* type) {
      AddRecord(k.TenantTable(), name.toLatin1().constData(), [&](PDataSet* t) {
        t->FieldByName(("ActionName" + std::to_string(link)).c_str())->SetAsString(type);
      });
    };
    for (int i = 1; i <= 12; ++i) tenant(QString("Shop %1").arg(i, 2, 10, QChar('0')), i % 2 ? 1 : 3, "Retail");
    tenant("Office block", 5, "Office");
    tenant("Duo 1", 2, "Pair");
    tenant("Duo 2", 4, "Pair");
    tenant("Kiosk", 1, "Retail Park");  // another type, though its name begins alike
    for (const char* type : {"Retail", "Office", "Pair", "Retail Park", "Vacant"}) AddRecord(k.CaptypeTable(), type);
    ASSERT_TRUE(k.SaveToFile(file));
  }
  TProjectForm* form = Open(file);
  ASSERT_NE(form, nullptr);
  QTreeWidget* tree = form->Tree();
  const auto ask = [&](const QString& type, Answer answer) {
    tree->setCurrentItem(Child(tree, "Capitalisation Types", type));
    m_prompt.answers.push_back(answer);
    m_main->Action("EditDelete")->trigger();
    return m_prompt.questions.value(m_prompt.questions.size() - 1);
  };
  struct Case {
    QString type, question;
  } cases[] = {
      {"Vacant", "Are you sure you want to delete \"Vacant\"?"},
      {"Office", "\"Office\" is linked to the tenant \"Office block\".\n"
                 "Are you sure you want to delete \"Office\"?"},
      {"Pair", "\"Pair\" is linked to 2 tenants: \"Duo 1\" and \"Duo 2\".\n"
               "Are you sure you want to delete \"Pair\"?"},
      {"Retail", "\"Retail\" is linked to 12 tenants: \"Shop 01\", \"Shop 02\", \"Shop 03\", \"Shop 04\", "
                 "\"Shop 05\", \"Shop 06\", \"Shop 07\", \"Shop 08\", \"Shop 09\", \"Shop 10\" and 2 more.\n"
                 "Are you sure you want to delete \"Retail\"?"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.type, Answer::No).toStdString(), c.question.toStdString());
  EXPECT_EQ(form->GetKelvo().CaptypeTable()->RecordCount(), 5);
  EXPECT_FALSE(form->IsModified());

  EXPECT_EQ(ask("Retail", Answer::Yes), cases[3].question);
  EXPECT_EQ(Children(TopNode(tree, "Capitalisation Types")), QStringList({"Office", "Pair", "Retail Park", "Vacant"}));
  EXPECT_EQ(form->GetKelvo().TenantTable()->RecordCount(), 16);
  EXPECT_TRUE(form->IsModified());
}

TEST_F(MainWindowTest, AddCopyDeleteSaveAsAndReopenKeepEveryField) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  QTreeWidget* tree = form->Tree();
  const Snapshot original = Take(form->GetKelvo());

  // Add a cost on the Costs group.
  tree->setCurrentItem(TopNode(tree, "Costs"));
  m_prompt.dialogs.push_back(TypeName("Repairs"));
  form->PopupAddClick();
  EXPECT_EQ(Children(TopNode(tree, "Costs")), QStringList({"Insurance", "Repairs"}));
  EXPECT_TRUE(form->IsModified());
  EXPECT_TRUE(m_main->Action("FileSave")->isEnabled());

  // Copy a tenant: every value of the source, the new name.
  tree->setCurrentItem(Child(tree, "Tenants", "Smith"));
  m_prompt.dialogs.push_back(TypeName("Smith Annexe"));
  m_main->Action("EditCopy")->trigger();
  EXPECT_EQ(Children(TopNode(tree, "Tenants")), QStringList({"Jones", "Smith", "Smith Annexe"}));

  // A cancelled copy changes nothing.
  tree->setCurrentItem(Child(tree, "Costs", "Insurance"));
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
  form->CopySelected();
  EXPECT_EQ(form->GetKelvo().CostTable()->RecordCount(), 2);

  // Delete a tenant after the confirmation; group nodes are never deleted.
  tree->setCurrentItem(Child(tree, "Tenants", "Jones"));
  m_prompt.answers.push_back(Answer::Yes);
  m_main->Action("EditDelete")->trigger();
  EXPECT_EQ(m_prompt.questions.back(), "Are you sure you want to delete \"Jones\"?");
  EXPECT_EQ(Children(TopNode(tree, "Tenants")), QStringList({"Smith", "Smith Annexe"}));
  tree->setCurrentItem(TopNode(tree, "Tenants"));
  form->DeleteSelected();
  EXPECT_EQ(form->GetKelvo().TenantTable()->RecordCount(), 2);

  const Snapshot edited = Take(form->GetKelvo());
  ASSERT_EQ(edited.tables.at("Tenant").size(), 2u);
  TRecordValues smith = edited.tables.at("Tenant")[0];
  TRecordValues annexe = edited.tables.at("Tenant")[1];
  // The copy differs in its name, and in Overrented: the tenant editor ticks
  // it for a rent above the geared ERV (here 0) while the option is on.
  const QStringList diff = TRecordValues::Differences(smith, annexe);
  ASSERT_EQ(diff.size(), 2) << diff.join('\n').toStdString();
  EXPECT_TRUE(diff[0].startsWith("Name:"));
  EXPECT_TRUE(diff[1].startsWith("Overrented:"));
  EXPECT_TRUE(TRecordValues::Differences(smith, original.tables.at("Tenant")[0]).isEmpty());

  // Save As, then reopen the saved file in a new window.
  const QString saved = m_sandbox.Path("home/saved.val");
  m_prompt.saveNames.push_back(saved);
  m_main->Action("FileSaveAs")->trigger();
  EXPECT_EQ(form->GetFileName(), saved);
  EXPECT_EQ(form->windowTitle(), "saved.val");
  EXPECT_FALSE(form->IsModified());
  form->close();
  Flush();
  EXPECT_EQ(m_main->RecentFiles().Entries().front(), saved);

  TProjectForm* reopened = Open(saved);
  ASSERT_NE(reopened, nullptr);
  const Snapshot back = Take(reopened->GetKelvo());
  EXPECT_EQ(back.property, edited.property);
  for (const char* name : kTables) {
    ASSERT_EQ(back.tables.count(name), edited.tables.count(name)) << name;
    if (!edited.tables.count(name)) continue;
    ASSERT_EQ(back.tables.at(name).size(), edited.tables.at(name).size()) << name;
    for (size_t i = 0; i < back.tables.at(name).size(); ++i) {
      const QStringList d = TRecordValues::Differences(edited.tables.at(name)[i], back.tables.at(name)[i]);
      EXPECT_TRUE(d.isEmpty()) << name << " " << i << ": " << d.join('\n').toStdString();
    }
  }
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

TEST_F(MainWindowTest, CloseQuestionCancelKeepsTheWindowAndNoDropsChanges) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  // Unchanged: closes without a question.
  form->close();
  Flush();
  EXPECT_TRUE(m_prompt.questions.isEmpty());

  form = Open(m_fixture);
  form->Tree()->setCurrentItem(TopNode(form->Tree(), "Leases"));
  m_prompt.dialogs.push_back(TypeName("Sub Lease"));
  form->PopupAddClick();
  ASSERT_TRUE(form->IsModified());

  m_prompt.answers.push_back(Answer::Cancel);
  EXPECT_FALSE(form->close());
  Flush();
  EXPECT_EQ(m_prompt.questions.back(), "Do you want to save the changes you made to fixture.val?");
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  EXPECT_TRUE(form->IsModified());

  // The main window asks too, and Cancel keeps the program running.
  m_prompt.answers.push_back(Answer::Cancel);
  EXPECT_FALSE(m_main->close());
  EXPECT_EQ(m_main->ProjectForms().size(), 1);

  // No: the changes are dropped and the file is untouched.
  QByteArray before;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_fixture, &before));
  m_prompt.answers.push_back(Answer::No);
  EXPECT_TRUE(form->close());
  Flush();
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
  QByteArray after;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_fixture, &after));
  EXPECT_EQ(before, after);
}

TEST_F(MainWindowTest, NewValuationAsksForANameOnSave) {
  m_main->Action("FileNew")->trigger();
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  TProjectForm* form = m_main->ProjectForms().front();
  EXPECT_TRUE(form->GetFileName().isEmpty());
  EXPECT_EQ(TopNode(form->Tree(), "Property") != nullptr, true);
  form->Tree()->setCurrentItem(TopNode(form->Tree(), "Tenants"));
  m_prompt.dialogs.push_back(TypeName("First Tenant"));
  m_main->Action("EditAddTenant")->trigger();
  m_prompt.saveNames.push_back(QString());  // the dialog is cancelled
  m_main->Action("FileSave")->trigger();
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(m_prompt.dialogTitles.back(), "Save As");
}

TEST_F(MainWindowTest, RecentFilesSurviveARestartExceptFilesStillOpen) {
  const QString a = m_sandbox.Path("home/a.val");
  const QString b = m_sandbox.Path("home/b.val");
  const QString c = m_sandbox.Path("home/c.val");
  for (const QString& f : {a, b, c}) ASSERT_TRUE(QFile::copy(m_fixture, f));
  Open(a)->close();
  Open(b)->close();
  Flush();
  Open(c);  // still open at exit
  EXPECT_EQ(m_main->RecentFiles().Entries(), QStringList({b, a}));
  ASSERT_TRUE(m_main->close());
  Stop();

  StartShown();
  EXPECT_EQ(m_main->RecentFiles().Entries(), QStringList({b, a}));
  m_main->Menu("FileMenu")->aboutToShow();
  QAction* first = m_main->findChild<QAction*>("RecentFile1");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->text().endsWith(b));
  first->trigger();
  ASSERT_NE(m_main->FindProjectForm(b), nullptr);

  // An entry whose file is gone reports it and stays in the list.
  QFile::remove(a);
  m_main->OpenRecentFile(a);
  ASSERT_FALSE(m_prompt.messages.empty());
  EXPECT_EQ(m_prompt.messages.back().text, a + "\n\rFile not found.");
  EXPECT_TRUE(m_main->RecentFiles().Entries().contains(a));
}

TEST_F(MainWindowTest, ReletDatesTenantNamesAttachmentAndPieNames) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  PDataSet* tenants = k.TenantTable();

  // Smith: break 2030-06-30 before expiry 2031-12-24, six months on.
  // Jones: no expiry, so no re-let date.
  form->UpdateReletDates(6);
  EXPECT_FALSE(form->IsModified());
  ASSERT_NE(TKelvo::FindRecordByName(tenants, "Smith"), nullptr);
  EXPECT_EQ(tenants->FieldByName("ReletDate")->AsDate(), 20301230);
  ASSERT_NE(TKelvo::FindRecordByName(tenants, "Jones"), nullptr);
  EXPECT_EQ(tenants->FieldByName("ReletDate")->AsDate(), 0);
  // A break after the expiry is ignored: expiry 2031-12-24 + 2 months.
  TKelvo::FindRecordByName(tenants, "Smith");
  tenants->Edit();
  tenants->FieldByName("BreakDate")->SetAsDate(20320101);
  tenants->Post();
  form->UpdateReletDates(2);
  TKelvo::FindRecordByName(tenants, "Smith");
  EXPECT_EQ(tenants->FieldByName("ReletDate")->AsDate(), 20320224);

  // Tenant display names follow the options.
  struct Case {
    bool numbers;
    int sort;
    const char* text;
  } cases[] = {{false, 0, "Smith"}, {true, 0, "Smith( 12)"}, {true, 1, "12 (Smith)"}};
  for (const Case& c : cases) {
    Defaults()->SetShowTenantNumbers(c.numbers);
    Defaults()->SetTenantSortMethod(c.sort);
    TKelvo::FindRecordByName(tenants, "Smith");
    EXPECT_EQ(form->TenantDisplayName(), c.text);
  }
  Defaults()->SetShowTenantNumbers(false);
  Defaults()->SetTenantSortMethod(0);

  EXPECT_EQ(form->AttachmentFileName(), StartupData->TempDir + "fixture.val");

  // Closing adds the file to the recent list unless it ends in exactly ".pie".
  form->SetModified(false);
  form->SetFileName(m_sandbox.Path("home/lower.pie"));
  form->close();
  Flush();
  EXPECT_FALSE(m_main->RecentFiles().Entries().contains(m_sandbox.Path("home/lower.pie")));
  form = Open(m_fixture);
  form->SetFileName(m_sandbox.Path("home/UPPER.PIE"));
  form->close();
  Flush();
  EXPECT_EQ(m_main->RecentFiles().Entries().front(), m_sandbox.Path("home/UPPER.PIE"));
}

TEST_F(MainWindowTest, NewValuationAttachmentNameComesFromThePropertyName) {
  m_main->NewValuation();
  TProjectForm* form = m_main->ProjectForms().front();
  EXPECT_EQ(form->AttachmentFileName(), StartupData->TempDir + "Untitled.val");
  PDataSet* p = form->GetKelvo().PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("Name")->SetAsString(" Unit 3/4 \\ Mall ");
  p->Post();
  EXPECT_EQ(form->AttachmentFileName(), StartupData->TempDir + "Unit 3 4   Mall.val");
}

// The saved file's folder cannot be synced after the new file took its name:
// the user is warned, naming the folder, that the save may not be on disk
// yet; the file itself holds the new valuation, and the window counts as
// saved.
TEST_F(MainWindowTest, AnUnsyncedFolderAfterASaveIsToldAsAWarning) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(TopNode(form->Tree(), "Costs"));
  m_prompt.dialogs.push_back(TypeName("Rates"));
  form->PopupAddClick();
  ASSERT_TRUE(form->IsModified());
  m_prompt.messages.clear();

  mainwindowtest::g_failFolderSync = true;
  m_main->Action("FileSave")->trigger();
  mainwindowtest::g_failFolderSync = false;
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Warning);
  const QString home = QDir::toNativeSeparators(m_sandbox.Path("home"));
  EXPECT_EQ(m_prompt.messages[0].text,
            "The file " + QDir::toNativeSeparators(m_fixture) + " was written, but its folder " + home +
                " could not be synced (" + qt_error_string(EIO) + "): the save may not be on disk yet.");
  EXPECT_FALSE(form->IsModified());
  TKelvo back;
  ASSERT_TRUE(back.LoadFromFile(m_fixture));
  std::vector<std::string> costs;
  for (back.CostTable()->First(); !back.CostTable()->Eof(); back.CostTable()->Next())
    costs.push_back(back.CostTable()->FieldByName("Name")->AsString());
  EXPECT_EQ(costs, (std::vector<std::string>{"Insurance", "Rates"}));

  // Once the folder syncs again, a save says nothing.
  m_prompt.messages.clear();
  form->SetModified(true);
  m_main->Action("FileSave")->trigger();
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_FALSE(form->IsModified());
}

// A failed save never touches the file on disk and leaves the window
// modified and open; the ".val" write failure is reported once, naming the
// file and the reason.
TEST_F(MainWindowTest, FailedSavesKeepTheWindowModifiedAndTheFileIntact) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(TopNode(form->Tree(), "Costs"));
  m_prompt.dialogs.push_back(TypeName("Rates"));
  form->PopupAddClick();
  ASSERT_TRUE(form->IsModified());

  // The window's file has become a folder: nothing can replace it.
  const QString blocked = m_sandbox.Path("home/blocked.val");
  ASSERT_TRUE(kelvo::ForceDirectories(blocked));
  form->SetFileName(blocked);
  m_main->Action("FileSave")->trigger();
  ASSERT_EQ(m_prompt.MessageTexts().size(), 1);
  const QString message = m_prompt.MessageTexts().front();
  EXPECT_TRUE(message.startsWith("Unable to save file " + QDir::toNativeSeparators(blocked) + ": "))
      << message.toStdString();
  EXPECT_TRUE(message.contains("directory", Qt::CaseInsensitive)) << message.toStdString();  // the reason
  EXPECT_TRUE(form->IsModified());
  EXPECT_TRUE(QFileInfo(blocked).isDir());

  // The close question: Yes with a failing save keeps the window open.
  m_prompt.answers.push_back(Answer::Yes);
  EXPECT_FALSE(form->close());
  Flush();
  EXPECT_EQ(m_main->ProjectForms().size(), 1);
  EXPECT_EQ(m_prompt.questions.back(), "Do you want to save the changes you made to blocked.val?");

  // An untitled window whose save dialog is cancelled stays open too.
  form->SetFileName(QString());
  m_prompt.answers.push_back(Answer::Yes);
  m_prompt.saveNames.push_back(QString());
  EXPECT_FALSE(form->close());
  Flush();
  EXPECT_EQ(m_main->ProjectForms().size(), 1);
  // Without a file the question names the property.
  EXPECT_EQ(m_prompt.questions.back(), "Do you want to save the changes you made to Fixture House?");
  EXPECT_TRUE(form->IsModified());

  // Yes with a good name saves and closes.
  const QString good = m_sandbox.Path("home/good.val");
  m_prompt.answers.push_back(Answer::Yes);
  m_prompt.saveNames.push_back(good);
  EXPECT_TRUE(form->close());
  Flush();
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
  TKelvo back;
  ASSERT_TRUE(back.LoadFromFile(good));
  EXPECT_NE(TKelvo::FindRecordByName(back.CostTable(), "Rates"), nullptr);
}

// The example cut short: a file that ends inside a record says so, naming
// the kind of record, and opens as far as it goes, not saved; Save then asks
// for a name and the damaged file stays as it was. A file cut just after a
// whole record, or whose last record is shorter than today's (an older
// version's), opens silently.
TEST_F(MainWindowTest, AFileCutShortSaysWhereItEndsAndSaveAsksForAName) {
  QByteArray example;
  ASSERT_TRUE(kelvo::ReadWholeFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val", &example));
  // Its chunks, from their headers: the property at 136, four tenants of
  // 4358 bytes from 5764, two cap types of 366 from 23196, two costs of 220
  // from 23928 (the second at 24148), 24368 bytes in all.
  ASSERT_EQ(example.size(), 24368);
  QByteArray older = example.left(24148);  // the second cost as an older, 112-byte record
  older += QByteArray::fromHex("05007800") + QByteArray(4, '\0') + example.mid(24148 + 8, 112);
  const QString kept = ". What could be read is opened, marked as not saved; Save asks for a file name.";
  const struct {
    const char* file;
    QByteArray bytes;
    QString damage;  // empty: opens silently
    int tenants, captypes, costs;
  } cases[] = {
      {"half.val", example.left(12184), "it ends inside a tenant record", 2, 0, 0},
      {"in-cost.val", example.left(24148 + 100), "it ends inside a cost record", 4, 2, 2},
      {"cost-header.val", example.left(24148 + 5), "it ends inside a cost record", 4, 2, 1},
      {"after-captypes.val", example.left(23928), "", 4, 2, 0},
      {"older.val", older, "", 4, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = m_sandbox.Path(QStringLiteral("home/") + c.file);
    ASSERT_TRUE(kelvo::WriteFileAtomically(path, c.bytes));
    m_prompt.messages.clear();
    TProjectForm* form = Open(path);
    ASSERT_NE(form, nullptr);
    if (c.damage.isEmpty()) {
      EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
    } else {
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"The file " + path + " is damaged: " + c.damage + kept}));
      EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Warning);
    }
    EXPECT_EQ(form->IsModified(), !c.damage.isEmpty());
    EXPECT_EQ(form->windowTitle(), c.file);
    EXPECT_EQ(TopNode(form->Tree(), "Tenants")->childCount(), c.tenants);
    EXPECT_EQ(TopNode(form->Tree(), "Capitalisation Types")->childCount(), c.captypes);
    EXPECT_EQ(TopNode(form->Tree(), "Costs")->childCount(), c.costs);
    if (form->IsModified()) m_prompt.answers.push_back(Answer::No);
    EXPECT_TRUE(form->close());
    Flush();
  }

  // Save on the half file asks for a name; cancelled, the file is as it was.
  const QString half = m_sandbox.Path("home/half.val");
  TProjectForm* form = Open(half);
  ASSERT_NE(form, nullptr);
  m_prompt.dialogTitles.clear();
  m_prompt.saveNames.push_back(QString());
  m_main->Action("FileSave")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Save As"}));
  EXPECT_TRUE(form->IsModified());
  QByteArray now;
  ASSERT_TRUE(kelvo::ReadWholeFile(half, &now));
  EXPECT_EQ(now, example.left(12184));
  // Saved under a name, the window takes it, and the next Save writes there
  // without asking.
  const QString saved = m_sandbox.Path("home/kept.val");
  m_prompt.saveNames.push_back(saved);
  m_main->Action("FileSave")->trigger();
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(form->GetFileName(), saved);
  TKelvo back;
  ASSERT_TRUE(back.LoadFromFile(saved));
  EXPECT_TRUE(back.LoadDamage().isEmpty());
  EXPECT_EQ(back.TenantTable()->RecordCount(), 2);
  form->Tree()->setCurrentItem(TopNode(form->Tree(), "Costs"));
  m_prompt.dialogs.push_back(TypeName("Rates"));
  form->PopupAddClick();
  m_main->Action("FileSave")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles.count("Save As"), 2);
  EXPECT_FALSE(form->IsModified());
}

// The example damaged as a valuer found it: its property record's size
// flipped at byte 138, or its second record's size set to 0, opened with no
// word and no tenants, and Save wrote what was read over it (24,368 bytes
// down to 5,881). Now each says where reading stopped and opens as one cut
// short does, not saved; Save asks for a name and the file stays as it
// was. One holding a record of a kind this version does not read is named
// for that, and is kept from Save alike.
TEST_F(MainWindowTest, AFileWhoseReadingStopsEarlyIsNamedAndNeverSavedOverUnasked) {
  const QByteArray example = valfiles::ExampleBytes();
  ASSERT_EQ(example.size(), 24368);
  const QString kept = ". What could be read is opened, marked as not saved; Save asks for a file name.";
  const struct {
    const char* file;
    QByteArray bytes;
    QString message;  // after "The file <path>"
    int tenants, captypes, costs;
  } cases[] = {
      // 0x15FC flipped to 0x1503 = 5379: the next header is read at 5515,
      // inside the property's data, with a size of 0; 24368 - 5515 = 18853.
      {"flipped.val", valfiles::ExampleFlippedAt138(),
       " is damaged: record 2 (at byte 5515) gives its size as 0: reading stops there, 18853 bytes before the end "
       "of the file",
       0, 0, 0},
      // 24368 - 5764 = 18604 bytes never read.
      {"zero.val", valfiles::ExampleSecondSizeZero(),
       " is damaged: record 2 (at byte 5764) gives its size as 0: reading stops there, 18604 bytes before the end "
       "of the file",
       0, 0, 0},
      {"kind4.val", valfiles::SetWord(example, 24148, 4),
       " holds records this version does not keep: record 9 (of kind 4, at byte 24148)", 4, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = m_sandbox.Path(QStringLiteral("home/") + c.file);
    ASSERT_TRUE(kelvo::WriteFileAtomically(path, c.bytes));
    m_prompt.messages.clear();
    TProjectForm* form = Open(path);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"The file " + path + c.message + kept}));
    EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Warning);
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(TopNode(form->Tree(), "Tenants")->childCount(), c.tenants);
    EXPECT_EQ(TopNode(form->Tree(), "Capitalisation Types")->childCount(), c.captypes);
    EXPECT_EQ(TopNode(form->Tree(), "Costs")->childCount(), c.costs);
    // Save asks for a name; cancelled, nothing is written over the file.
    m_prompt.dialogTitles.clear();
    m_prompt.saveNames.push_back(QString());
    m_main->Action("FileSave")->trigger();
    EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Save As"}));
    EXPECT_TRUE(form->IsModified());
    QByteArray now;
    ASSERT_TRUE(kelvo::ReadWholeFile(path, &now));
    EXPECT_EQ(now, c.bytes);
    m_prompt.answers.push_back(Answer::No);
    EXPECT_TRUE(form->close());
    Flush();
  }
}

// Merge: a merged file rebuilds the tree and marks the window modified; a
// file that cannot be merged says so with the reason, as the open does, and
// changes nothing.
TEST_F(MainWindowTest, MergeRebuildsTheTreeAndMarksTheWindowModified) {
  const QString other = m_sandbox.Path("home/other.val");
  {
    TKelvo k;
    k.NewFromTemplate(QString());
    AddRecord(k.CostTable(), "Service Charge");
    ASSERT_TRUE(k.SaveToFile(other));
  }
  const QString notes = m_sandbox.Path("home/notes.val");
  ASSERT_TRUE(kelvo::WriteFileAtomically(notes, "Viewing on Tuesday"));
  const QString folder = m_sandbox.Path("home/Documents");
  const QString map = m_sandbox.ProgramFolder() + "merge.map";
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);

  const struct {
    QString file;
    QByteArray map;  // the program's merge map; none when empty
    QString reason;
  } refused[] = {
      {m_sandbox.Path("home/absent.val"), {}, "No such file or directory."},
      {folder, {}, "It is not a regular file."},
      {notes, {}, "It is not a valuation file: it holds no property record."},
      {other, "RECORD PLOTS\n", "The merge map " + map + " holds a line the merge cannot read."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason.toStdString());
    QFile::remove(map);
    if (!c.map.isEmpty()) ASSERT_TRUE(kelvo::WriteFileAtomically(map, c.map));
    m_prompt.messages.clear();
    m_prompt.openNames.push_back(c.file);
    m_main->Action("FileMerge")->trigger();
    EXPECT_EQ(m_prompt.dialogTitles.back(), "Merge");
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({"Unable to merge file " + c.file + ".\n" + c.reason}));
    EXPECT_FALSE(form->IsModified());
    EXPECT_EQ(Children(TopNode(form->Tree(), "Costs")), QStringList({"Insurance"}));
  }
  QFile::remove(map);

  m_prompt.openNames.push_back(other);
  m_main->Action("FileMerge")->trigger();
  EXPECT_TRUE(form->IsModified());
  // Without a map file every table deletes the records the source lacks, so
  // the tree shows exactly the source's records.
  EXPECT_EQ(Children(TopNode(form->Tree(), "Costs")), QStringList({"Service Charge"}));
  EXPECT_EQ(Children(TopNode(form->Tree(), "Tenants")), QStringList());
  EXPECT_EQ(form->GetKelvo().CostTable()->RecordCount(), 1);
}

// The example cut inside its third tenant as the default template, and as
// a merge source: New says the template is refused and starts from the
// built-in defaults (the example itself as template gives its four
// tenants); the merge is refused before anything merges.
TEST_F(MainWindowTest, ATemplateOrMergeSourceCutShortIsRefusedWithAMessage) {
  QByteArray example;
  ASSERT_TRUE(kelvo::ReadWholeFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val", &example));
  const QString whole = m_sandbox.Path("home/example.val"), cut = m_sandbox.Path("home/cut.val");
  ASSERT_TRUE(kelvo::WriteFileAtomically(whole, example));
  ASSERT_TRUE(kelvo::WriteFileAtomically(cut, example.left(5764 + 2 * 4358 + 100)));

  for (const QString& t : {cut, whole}) {
    SCOPED_TRACE(t.toStdString());
    StartupData->Options->DefaultTemplate = t;
    m_prompt.messages.clear();
    m_main->Action("FileNew")->trigger();
    TProjectForm* form = m_main->ProjectForms().back();
    if (t == cut) {
      ASSERT_EQ(m_prompt.MessageTexts(),
                QStringList({"The default template " + cut + " is damaged: it ends inside a tenant record. "
                             "The new valuation starts from the built-in defaults."}));
      EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Warning);
    } else {
      EXPECT_TRUE(m_prompt.messages.empty());
    }
    EXPECT_EQ(TopNode(form->Tree(), "Tenants")->childCount(), t == cut ? 0 : 4);
    EXPECT_FALSE(form->IsModified());
    EXPECT_TRUE(form->close());
    Flush();
  }

  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  const QStringList costs = Children(TopNode(form->Tree(), "Costs"));
  m_prompt.messages.clear();
  m_prompt.openNames.push_back(cut);
  m_main->Action("FileMerge")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Unable to merge file. The file " + cut +
                                                  " is damaged: it ends inside a tenant record."}));
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(Children(TopNode(form->Tree(), "Costs")), costs);
}

// The example cut inside its first record's header (137 or 140 of its
// bytes) holds no record, yet it is damaged like any other cut: File > Open
// says so instead of only that it cannot open it, and as the default
// template File > New says so instead of using the built-in defaults
// without a word.
TEST_F(MainWindowTest, AFileCutInItsFirstHeaderIsNamedDamaged) {
  QByteArray example;
  ASSERT_TRUE(kelvo::ReadWholeFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val", &example));
  const struct {
    int size;
    QString damage;
  } cases[] = {{137, "it ends inside the header of a record"}, {140, "it ends inside the property record"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const QString cut = m_sandbox.Path(QStringLiteral("home/head%1.val").arg(c.size));
    ASSERT_TRUE(kelvo::WriteFileAtomically(cut, example.left(c.size)));

    m_prompt.messages.clear();
    m_prompt.openNames.push_back(cut);
    m_main->Action("FileOpen")->trigger();
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Unable to open file. The file " + cut + " is damaged: " +
                                                    c.damage + "; nothing of it could be read."}));
    EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Error);
    EXPECT_TRUE(m_main->ProjectForms().isEmpty());

    StartupData->Options->DefaultTemplate = cut;
    m_prompt.messages.clear();
    m_main->Action("FileNew")->trigger();
    ASSERT_EQ(m_main->ProjectForms().size(), 1);
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({"The default template " + cut + " is damaged: " + c.damage +
                           ". The new valuation starts from the built-in defaults."}));
    TProjectForm* form = m_main->ProjectForms().back();
    EXPECT_EQ(TopNode(form->Tree(), "Tenants")->childCount(), 0);
    EXPECT_TRUE(form->close());
    Flush();
  }
}

// EnsureCaptype: a capitalisation type of that exact name is found without a
// question; otherwise the editor opens with the name filled in and locked,
// and OK adds the record and its node.
TEST_F(MainWindowTest, EnsureCaptypeAddsAMissingTypeUnderItsName) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->EnsureCaptype("Retail"));
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  EXPECT_FALSE(form->IsModified());

  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
  EXPECT_FALSE(form->EnsureCaptype("retail"));  // the comparison is exact
  EXPECT_EQ(form->GetKelvo().CaptypeTable()->RecordCount(), 2);
  EXPECT_FALSE(form->IsModified());

  m_prompt.dialogs.push_back([](QDialog& d) {
    QLineEdit* box = NameBox(d);
    EXPECT_NE(box, nullptr);
    if (box) {
      EXPECT_EQ(box->text(), "Industrial");
      EXPECT_FALSE(box->isEnabled());
    }
    return int(QDialog::Accepted);
  });
  EXPECT_TRUE(form->EnsureCaptype("Industrial"));
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(Children(TopNode(form->Tree(), "Capitalisation Types")), QStringList({"Industrial", "Office", "Retail"}));
  EXPECT_NE(TKelvo::FindRecordByName(form->GetKelvo().CaptypeTable(), "Industrial"), nullptr);
}

// Tree texts: the property name without surrounding blanks ("Property" when
// blank); tenants with their numbers as the options say after a rebuild,
// a tenant just added with its bare name.
TEST_F(MainWindowTest, TreeTextsFollowThePropertyNameAndTenantOptions) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Tree()->topLevelItem(0)->text(0), "Fixture House");
  PDataSet* p = form->GetKelvo().PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("Name")->SetAsString("   ");
  p->Post();
  Defaults()->SetShowTenantNumbers(true);
  Defaults()->SetTenantSortMethod(1);
  form->BuildTree();
  EXPECT_EQ(form->Tree()->topLevelItem(0)->text(0), "Property");
  // Jones has no number: " (Jones)" trimmed parts, joined as number + " (" + name + ")".
  EXPECT_EQ(Children(TopNode(form->Tree(), "Tenants")), QStringList({" (Jones)", "12 (Smith)"}));
  form->Tree()->setCurrentItem(TopNode(form->Tree(), "Tenants"));
  m_prompt.dialogs.push_back(TypeName("Brown"));
  form->PopupAddClick();
  EXPECT_EQ(Children(TopNode(form->Tree(), "Tenants")), QStringList({" (Jones)", "12 (Smith)", "Brown"}));
  Defaults()->SetShowTenantNumbers(false);
  Defaults()->SetTenantSortMethod(0);
}

// Modes: file mode hides every database action, database mode hides the
// file open and save actions; switching back undoes it. In database mode
// New and Open are enabled only without a document.
TEST_F(MainWindowTest, ModesShowTheirActionsAndDatabaseModeAllowsOneDocument) {
  const QStringList fileOnly = {"FileOpen", "FileSaveAs", "FileSave"};
  const QStringList databaseOnly = {"OptionsDatabaseAdmin", "DBFileOpenExternalFile", "DBFileSaveExternalFile",
                                    "DBFileOpen", "DBFileSave", "DBFileSaveAs", "DBFileAnalysis", "DBFileCashflow",
                                    "DBFileImport", "DBFileExport"};
  for (bool database : {true, false}) {
    m_main->SetMode(database);
    EXPECT_EQ(m_main->windowTitle(), database ? "Kelvo Tessivar Professional" : "Kelvo Tessivar");
    for (const QString& n : fileOnly) EXPECT_EQ(m_main->Action(n)->isVisible(), !database) << n.toStdString();
    for (const QString& n : databaseOnly) EXPECT_EQ(m_main->Action(n)->isVisible(), database) << n.toStdString();
  }
  m_main->SetMode(true);
  EXPECT_TRUE(m_main->Action("FileNew")->isEnabled());
  m_main->SetMode(false);
  m_main->NewValuation();  // New of database mode needs a database
  m_main->SetMode(true);
  EXPECT_FALSE(m_main->Action("FileNew")->isEnabled());
  EXPECT_FALSE(m_main->Action("FileOpen")->isEnabled());
  m_main->SetMode(false);
  EXPECT_TRUE(m_main->Action("FileNew")->isEnabled());
  EXPECT_TRUE(m_main->Action("FileOpen")->isEnabled());
}

// A recent ".xml" entry is opened as a valuation file, while File > Open
// hands ".xml" to the PISCES service; Add on a record node adds to its group
// and Delete on the property node does nothing.
TEST_F(MainWindowTest, RecentXmlIsAValuationFileAndAddOnAChildAddsToItsGroup) {
  const QString xml = m_sandbox.Path("home/data.xml");
  ASSERT_TRUE(kelvo::WriteFileAtomically(xml, "<Property/>"));
  m_main->OpenRecentFile(xml);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"Unable to open file " + xml + ".\nIt is not a valuation file: it holds no property record."}));
  m_prompt.messages.clear();
  m_main->OpenFile(xml);
  // No Pisces element, so no version: refused.
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Version  not supported."}));
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());

  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  QTreeWidget* tree = form->Tree();
  tree->setCurrentItem(Child(tree, "Leases", "Head Lease"));
  m_prompt.dialogs.push_back(TypeName("Ground Lease"));
  form->PopupAddClick();
  EXPECT_EQ(Children(TopNode(tree, "Leases")), QStringList({"Ground Lease", "Head Lease"}));
  EXPECT_EQ(form->GetKelvo().LeaseTable()->RecordCount(), 2);

  tree->setCurrentItem(tree->topLevelItem(0));
  form->DeleteSelected();
  form->CopySelected();
  EXPECT_EQ(tree->topLevelItemCount(), 5);
  EXPECT_EQ(form->GetKelvo().PropertyTable()->RecordCount(), 1);
}

TEST_F(MainWindowTest, RendersTheMainWindowWithADocumentToPng) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  Flush();
  const QImage image = m_main->grab().toImage();
  ASSERT_FALSE(image.isNull());
  const QString out = QDir::currentPath() + "/screenshots/main_window.png";
  ASSERT_TRUE(kelvo::ForceDirectories(QDir::currentPath() + "/screenshots"));
  ASSERT_TRUE(image.save(out)) << out.toStdString();
  // Something was drawn: the picture is not one plain colour.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 10);
}

// Saving as PISCES writes the calculated valuation (zipped with the password
// asked for ".cpi") and leaves the document's name and modified state.
TEST_F(MainWindowTest, SavingAsPiscesIsAnExport) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  form->SetModified(true);
  const QString pie = m_sandbox.Path("home/export.pie");
  m_prompt.saveNames.push_back(pie);
  QStringList shown;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    shown << d.windowTitle();
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(form->SaveAs());
  EXPECT_EQ(shown, QStringList({"PISCES Export"}));  // the notes, warnings being on by default
  EXPECT_TRUE(QFile::exists(pie));
  EXPECT_EQ(form->GetFileName(), m_fixture);
  EXPECT_TRUE(form->IsModified());

  const QString cpi = m_sandbox.Path("home/export.cpi");
  m_prompt.saveNames.push_back(cpi);
  m_prompt.dialogs.push_back([](QDialog& d) { return int(QDialog::Rejected); });  // no password: abandoned
  EXPECT_FALSE(form->SaveAs());
  EXPECT_FALSE(QFile::exists(cpi));
  EXPECT_EQ(form->GetFileName(), m_fixture);
}

// A valuation file named ".xml" (opened from the recent list) is saved as a
// valuation file by File > Save, not overwritten by a PISCES export.
TEST_F(MainWindowTest, SavingAValuationNamedXmlKeepsItAValuation) {
  const QString xml = m_sandbox.Path("home/valuation.xml");
  ASSERT_TRUE(QFile::copy(m_fixture, xml));
  m_main->OpenRecentFile(xml);
  TProjectForm* form = m_main->FindProjectForm(xml);
  ASSERT_NE(form, nullptr);
  form->SetModified(true);
  EXPECT_TRUE(form->Save());
  EXPECT_FALSE(form->IsModified());
  EXPECT_TRUE(m_prompt.messages.empty());
  TKelvo check;
  EXPECT_TRUE(check.LoadFromFile(xml));
}

}  // namespace
