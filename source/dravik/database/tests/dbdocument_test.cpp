// Valuations in the property database through the main window and the
// document window, driven as a user drives them (offscreen, through the
// scripted prompter): New creates a property and opens its revision 0; an
// edit, then Save with Replace Revision and with New Revision; a revision
// opened again; Save As a new property; a valuation file opened beside the
// database, saved into it by its property name (asking first when no
// property has that name) and written out again as an external file; Save
// As keeping the valuation's address; Save As of a file valuation (its
// closing question then naming the revision, not the file); a stored file
// cut short; the welcome dialog at start; and "Database not connected.".
//
// Every stored file is compared byte for byte with the file the engine
// itself writes for the same valuation.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "DBCreateFrm.h"
#include "DBPropertyDat.h"
#include "DBDialogSupport.h"
#include "DBSaveAsDialogFrm.h"
#include "DBSaveDialogFrm.h"
#include "DBTestSupport.h"
#include "DBWelcomeFrm.h"
#include "Kelvo.h"
#include "ProjFrm.h"
#include "../../../Kelvo/tests/ValFiles.h"

namespace {

using dbtest::ChoosePriority;
using dbtest::Click;
using dbtest::ShowForInput;

// A TProperty row as the tests compare it.
struct PropertyRow {
  QString name;
  QString number;
  int revision;
  int activeRevision;
  bool operator==(const PropertyRow&) const = default;
};
void PrintTo(const PropertyRow& r, std::ostream* os) {
  *os << "{" << r.name.toStdString() << ", " << r.number.toStdString() << ", " << r.revision << ", "
      << r.activeRevision << "}";
}

// A TValuation row as the tests compare it.
struct RevisionRow {
  QString property;  // the property's name
  int revision;
  int priority;
  QString user;
  bool operator==(const RevisionRow&) const = default;
};
void PrintTo(const RevisionRow& r, std::ostream* os) {
  *os << "{" << r.property.toStdString() << ", " << r.revision << ", " << r.priority << ", " << r.user.toStdString()
      << "}";
}

class DocumentTest : public ProgramTest {
 protected:
  void SetUp() override {
    Start();
    m_main->resize(1000, 700);
    m_main->show();
    m_main->SetMode(true);
  }
  void TearDown() override {
    Stop();
    ResetEngineOptions();
  }

  // The program's database, empty, with its tables open and ANN (save and
  // delete priority 1) logged in.
  void Connect() {
    ASSERT_TRUE(MainData->Connect());
    MainData->CreateDatabase();
    ASSERT_TRUE(MainData->OpenTables());
    MainData->UserName = "ANN";
    MainData->SavePriority = 1;
    MainData->DeletePriority = 1;
  }

  std::vector<PropertyRow> Properties() {
    std::vector<PropertyRow> rows;
    TzrTable& t = MainData->PropertyData().Table;
    for (t.First(); !t.Eof(); t.Next())
      rows.push_back({db::Text(t, "Name"), db::Text(t, "Number"), int(t.FieldByName("Revision").AsInteger()),
                      int(t.FieldByName("ActiveRevision").AsInteger())});
    return rows;
  }
  std::vector<RevisionRow> Revisions() {
    std::vector<RevisionRow> rows;
    TzrTable& t = MainData->ValuationData().Table;
    TzrTable& p = MainData->PropertyData().Table;
    for (t.First(); !t.Eof(); t.Next()) {
      const bool found = p.Locate("ID", {t.FieldByName("PropertyID").AsInteger()}, 0);
      rows.push_back({found ? db::Text(p, "Name") : QString("?"), int(t.FieldByName("Revision").AsInteger()),
                      int(t.FieldByName("Priority").AsInteger()), db::Text(t, "User")});
    }
    return rows;
  }
  // The stored file of a revision; empty when there is none.
  QByteArray StoredFile(int valuationID) {
    TzrTable& t = MainData->ValuationData().Table;
    if (!t.Locate("ID", {int64_t(valuationID)}, 0)) return {};
    TzrTable& blobs = MainData->ValuationData().BlobTable;
    if (!blobs.Locate("ID", {t.FieldByName("ValuationDataID").AsInteger()}, 0)) return {};
    const std::string bytes = MainData->ValuationData().BlobTableData().AsBytes();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
  }
  // The file the engine writes for the valuation.
  QByteArray EngineFile(TKelvo& kelvo) {
    const QString path = m_sandbox.Path("engine.val");
    EXPECT_TRUE(kelvo.SaveToFile(path));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  // A valuation file with that property name, the given property fields
  // and a cost "Insurance".
  QString MakeFile(const QString& file, const QString& propertyName,
                   std::initializer_list<std::pair<const char*, const char*>> fields = {}) {
    TKelvo k;
    k.NewFromTemplate(QString());
    PDataSet* p = k.PropertyTable();
    p->First();
    p->Edit();
    p->FieldByName("Name")->SetAsString(ToEngineText(propertyName).constData());
    for (const auto& [field, value] : fields) p->FieldByName(field)->SetAsString(value);
    p->Post();
    PDataSet* c = k.CostTable();
    c->Insert();
    c->FieldByName("Name")->SetAsString("Insurance");
    c->Post();
    const QString path = m_sandbox.Path("home/" + file);
    EXPECT_TRUE(k.SaveToFile(path));
    return path;
  }

  // Short Row House, a file with one tenant ("Unit 1" at a rent of 10,000)
  // and the cost "Insurance", saved as a new property; its revision 0's ID.
  int StoreShortRowHouse() {
    const QString path = MakeFile("Short.val", "Short Row House");
    {
      TKelvo k;
      EXPECT_TRUE(k.LoadFromFile(path));
      PDataSet* t = k.TenantTable();
      t->Insert();
      t->FieldByName("Name")->SetAsString("Unit 1");
      t->FieldByName("CurrentRent")->SetAsFloat(10000);
      t->Post();
      EXPECT_TRUE(k.SaveToFile(path));
    }
    m_prompt.openNames = {path};
    m_main->Action("DBFileOpenExternalFile")->trigger();
    TProjectForm* form = Active();
    EXPECT_NE(form, nullptr);
    if (!form) return 0;
    AnswerSaveAs("Short Row House", nullptr, "", 3);
    m_main->Action("DBFileSaveAs")->trigger();
    const int id = form->ValuationID;
    form->close();
    m_prompt.messages.clear();
    return id;
  }
  // Puts `bytes` in place of the stored file of a revision.
  void ReplaceStoredFile(int valuationID, const QByteArray& bytes) {
    TzrTable& t = MainData->ValuationData().Table;
    ASSERT_TRUE(t.Locate("ID", {int64_t(valuationID)}, 0));
    TzrTable& blobs = MainData->ValuationData().BlobTable;
    ASSERT_TRUE(blobs.Locate("ID", {t.FieldByName("ValuationDataID").AsInteger()}, 0));
    blobs.Edit();
    MainData->ValuationData().BlobTableData().SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    blobs.Post();
    ASSERT_EQ(StoredFile(valuationID), bytes);
  }

  TProjectForm* Active() { return m_main->GetActiveProjectForm(); }
  bool Enabled(const char* action) { return m_main->Action(action)->isEnabled(); }

  // Edit > Add Cost, typing the cost's name and pressing Enter.
  void AddCost(const QString& name) {
    m_prompt.dialogs.push_back([name](QDialog& d) {
      ShowForInput(d);
      auto* box = d.findChild<QLineEdit*>(QStringLiteral("Name"));
      EXPECT_NE(box, nullptr);
      if (box) {
        QTest::keyClicks(box, name);
        d.accept();
      }
      return d.result();
    });
    m_main->Action("EditAddCost")->trigger();
  }

  // The "Create New Property" dialog answered with typed values and OK.
  void AnswerCreate(const QString& name, const QString& number, int priority, bool tenantSchedule = false) {
    m_prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBCreateForm&>(d);
      ShowForInput(d);
      dbtest::Type(f.Name, name);
      dbtest::Type(f.Number, number);
      ChoosePriority(f.Priority, priority);
      if (tenantSchedule) Click(f.ShowTenantSchedule);
      Click(f.btnOK);
      return d.result();
    });
  }

  // The "Save Valuation" dialog: checks the preselected priority, then
  // chooses New Revision (or leaves Replace Revision), Make Active, a
  // priority (0: the preselected one) and OK or Cancel.
  void AnswerSave(int preselected, bool newRevision, bool makeActive, int priority, bool ok = true) {
    m_prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBSaveDialogForm&>(d);
      ShowForInput(d);
      EXPECT_TRUE(f.btnReplace->isChecked());
      EXPECT_EQ(f.ChosenPriority(), preselected);
      if (newRevision) Click(f.btnNew);
      if (makeActive) Click(f.Active);
      if (priority) ChoosePriority(f.Priority, priority);
      Click(ok ? f.btnOK : f.btnCancel);
      return d.result();
    });
  }

  // The "Save As" dialog: checks the proposed name, types a name (when not
  // null) and a number, and presses OK.
  void AnswerSaveAs(const QString& proposed, const char* name, const QString& number, int priority) {
    m_prompt.dialogs.push_back([=](QDialog& d) {
      auto& f = dynamic_cast<TDBSaveAsDialogForm&>(d);
      ShowForInput(d);
      EXPECT_EQ(f.Name->text(), proposed);
      if (name) dbtest::Type(f.Name, name);
      dbtest::Type(f.Number, number);
      ChoosePriority(f.Priority, priority);
      Click(f.btnOK);
      return d.result();
    });
  }
};

TEST_F(DocumentTest, NewEditSaveReplaceAndNewRevisionThenOpenAgain) {
  Connect();
  AnswerCreate("Mill House", "MH1", 2);
  m_main->Action("FileNew")->trigger();
  TProjectForm* form = Active();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Mill House - Revision 0");
  EXPECT_FALSE(form->IsModified());
  EXPECT_TRUE(form->GetFileName().isEmpty());
  EXPECT_EQ(Properties(), std::vector<PropertyRow>({{"Mill House", "MH1", 0, 0}}));
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Mill House", 0, 2, "ANN"}}));
  // One document at a time; nothing to save yet.
  EXPECT_FALSE(Enabled("FileNew"));
  EXPECT_FALSE(Enabled("DBFileOpen"));
  EXPECT_FALSE(Enabled("DBFileOpenExternalFile"));
  EXPECT_FALSE(Enabled("DBFileSave"));
  EXPECT_FALSE(Enabled("DBFileSaveAs"));
  EXPECT_TRUE(Enabled("DBFileSaveExternalFile"));
  const int revision0 = form->ValuationID;
  const QByteArray created = StoredFile(revision0);
  EXPECT_EQ(created, EngineFile(form->GetKelvo()));

  // An edit, saved over revision 0 (its priority 2 preselected).
  AddCost("Repairs");
  EXPECT_TRUE(form->IsModified());
  EXPECT_TRUE(Enabled("DBFileSave"));
  EXPECT_TRUE(Enabled("DBFileSaveAs"));
  AnswerSave(2, false, false, 0);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_FALSE(form->IsModified());
  EXPECT_FALSE(Enabled("DBFileSave"));
  EXPECT_EQ(form->windowTitle(), "Mill House - Revision 0");
  EXPECT_EQ(form->ValuationID, revision0);
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Mill House", 0, 2, "ANN"}}));
  const QByteArray replaced = StoredFile(revision0);
  EXPECT_NE(replaced, created);
  EXPECT_EQ(replaced, EngineFile(form->GetKelvo()));

  // Cancel in the dialog stores nothing and keeps the changes.
  AddCost("Rates");
  AnswerSave(2, true, true, 0, false);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(Revisions().size(), 1u);

  // A new revision (Priority 3 once New Revision is chosen), made active.
  AnswerSave(2, true, true, 0);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Mill House - Revision 1");
  EXPECT_NE(form->ValuationID, revision0);
  EXPECT_EQ(Properties(), std::vector<PropertyRow>({{"Mill House", "MH1", 1, 1}}));
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Mill House", 0, 2, "ANN"}, {"Mill House", 1, 3, "ANN"}}));
  EXPECT_EQ(StoredFile(form->ValuationID), EngineFile(form->GetKelvo()));
  EXPECT_EQ(StoredFile(revision0), replaced);

  // Revision 0 opened again: its own costs, its caption, unmodified.
  form->close();
  ASSERT_TRUE(m_main->ProjectForms().isEmpty());
  auto kelvo = std::make_unique<TKelvo>();
  auto* again = new TProjectForm(std::move(kelvo), m_main.get());
  ASSERT_TRUE(again->LoadFromDatabase(revision0));
  EXPECT_EQ(again->windowTitle(), "Mill House - Revision 0");
  EXPECT_NE(again->PropertyID, 0);
  EXPECT_FALSE(again->IsModified());
  QStringList costs;
  QTreeWidget* tree = again->Tree();
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == "Costs")
      for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) costs << tree->topLevelItem(i)->child(j)->text(0);
  EXPECT_EQ(costs, QStringList({"Repairs"}));
  EXPECT_EQ(EngineFile(again->GetKelvo()), replaced);

  // Saved over with Make Active: revision 0 becomes the active one again.
  again->show();
  m_main->MdiArea()->setActiveSubWindow(again);
  AddCost("Rates");
  AnswerSave(2, false, true, 0);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_EQ(again->windowTitle(), "Mill House - Revision 0");
  EXPECT_EQ(Properties(), std::vector<PropertyRow>({{"Mill House", "MH1", 1, 0}}));
  EXPECT_EQ(StoredFile(revision0), EngineFile(again->GetKelvo()));
  delete again;
}

TEST_F(DocumentTest, ClosingAChangedRevisionSavesItIntoTheDatabase) {
  Connect();
  AnswerCreate("Mill House", "", 3);
  m_main->Action("FileNew")->trigger();
  TProjectForm* form = Active();
  ASSERT_NE(form, nullptr);
  AddCost("Repairs");
  // Yes, then Cancel in the save dialog: the window stays, changed.
  m_prompt.answers = {Answer::Yes};
  AnswerSave(3, false, false, 0, false);
  EXPECT_FALSE(form->close());
  // The question names the revision, as the caption does.
  EXPECT_TRUE(form->windowTitle().startsWith("Mill House - Revision ")) << form->windowTitle().toStdString();
  EXPECT_EQ(m_prompt.questions, QStringList({"Do you want to save the changes you made to " + form->windowTitle() + "?"}));
  EXPECT_TRUE(form->IsModified());
  // Yes, then OK: stored over the revision, and the window closes.
  const int revision = form->ValuationID;
  const QByteArray created = StoredFile(revision);
  m_prompt.answers = {Answer::Yes};
  AnswerSave(3, false, false, 0);
  EXPECT_TRUE(form->close());
  EXPECT_NE(StoredFile(revision), created);
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Mill House", 0, 3, "ANN"}}));
}

TEST_F(DocumentTest, SaveAsMakesANewPropertyAndATakenNameChangesNothing) {
  Connect();
  AnswerCreate("Mill House", "", 3);
  m_main->Action("FileNew")->trigger();
  TProjectForm* form = Active();
  ASSERT_NE(form, nullptr);
  const int millHouse = form->PropertyID;
  AddCost("Repairs");

  // A taken name: refused, nothing stored, the window unchanged.
  AnswerSaveAs("", "Mill House", "", 3);
  m_main->Action("DBFileSaveAs")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Property already exists with name specified."}));
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Mill House - Revision 0");
  EXPECT_EQ(form->PropertyID, millHouse);
  EXPECT_EQ(Properties().size(), 1u);

  // A database revision has no file name: nothing is proposed.
  AnswerSaveAs("", "Dock Yard", "DY-7", 1);
  m_main->Action("DBFileSaveAs")->trigger();
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Dock Yard - Revision 0");
  EXPECT_NE(form->PropertyID, millHouse);
  EXPECT_EQ(Properties(), std::vector<PropertyRow>({{"Mill House", "", 0, 0}, {"Dock Yard", "DY-7", 0, 0}}));
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Mill House", 0, 3, "ANN"}, {"Dock Yard", 0, 1, "ANN"}}));
  EXPECT_EQ(StoredFile(form->ValuationID), EngineFile(form->GetKelvo()));
}

// Save As a new property keeps what the valuation holds: the new row takes
// its address and classification, and the next revision, which copies the
// row back into the valuation, keeps them as well.
TEST_F(DocumentTest, SaveAsKeepsTheValuationsAddressAndClassification) {
  Connect();
  const std::pair<const char*, const char*> held[] = {
      {"Address1", "1 Quay Street"}, {"Address3", "Portsmouth"}, {"Postcode", "PO1 2AB"},
      {"Portfolio", "Core"},         {"Sector", "Retail"},       {"SubSector", "High Street"}};
  m_prompt.openNames = {MakeFile("Quay.val", "Quay Side", {held[0], held[1], held[2], held[3], held[4], held[5]})};
  m_main->Action("DBFileOpenExternalFile")->trigger();
  TProjectForm* form = Active();
  ASSERT_NE(form, nullptr);
  AnswerSaveAs("Quay Side", nullptr, "Q-1", 3);
  m_main->Action("DBFileSaveAs")->trigger();
  ASSERT_EQ(form->windowTitle(), "Quay Side - Revision 0");
  // The row's address and classification columns, and the valuation's
  // fields of the same names.
  auto rowColumns = [&] {
    QStringList out;
    TzrTable& t = MainData->PropertyData().Table;
    EXPECT_TRUE(t.Locate("Name", {db::ToEngine(QStringLiteral("Quay Side"))}, 0));
    for (const QString& c : TPropertyData::RecordToRowFields()) out << c + "=" + db::Text(t, c.toLatin1().constData());
    return out;
  };
  auto recordFields = [](TKelvo& k) {
    QStringList out;
    k.PropertyTable()->First();
    for (const QString& c : TPropertyData::RecordToRowFields())
      out << c + "=" + TKelvo::FieldAsString(k.PropertyTable()->FieldByName(c.toLatin1().constData()));
    return out;
  };
  QStringList expected;
  for (const QString& c : TPropertyData::RecordToRowFields()) {
    QString value;
    for (const auto& [field, v] : held)
      if (c == QLatin1String(field)) value = QString::fromLatin1(v);
    expected << c + "=" + value;
  }
  EXPECT_EQ(rowColumns(), expected);

  // The next Save, a new revision, copies the row into the valuation.
  AddCost("Rates");
  AnswerSave(3, true, false, 0);
  m_main->Action("DBFileSave")->trigger();
  ASSERT_EQ(form->windowTitle(), "Quay Side - Revision 1");
  EXPECT_EQ(rowColumns(), expected);
  EXPECT_EQ(recordFields(form->GetKelvo()), expected);
  const int revision1 = form->ValuationID;
  form->close();

  // The revision opened again holds them.
  auto* again = new TProjectForm(std::make_unique<TKelvo>(), m_main.get());
  ASSERT_TRUE(again->LoadFromDatabase(revision1));
  EXPECT_EQ(recordFields(again->GetKelvo()), expected);
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('\n').toStdString();
  delete again;
}

// A stored file cut short says so before its window opens, naming the
// revision and the kind of record in which it ends; it opens as far as it
// goes, not saved. It is never replaced unasked: through edits and a
// cancelled save, Save offers a new revision first and says the revision
// is damaged, and Replace asks before writing what could be read over it.
TEST_F(DocumentTest, ARevisionCutShortIsNeverReplacedUnasked) {
  Connect();
  m_prompt.openNames = {MakeFile("Quay.val", "Quay Side")};
  m_main->Action("DBFileOpenExternalFile")->trigger();
  ASSERT_NE(Active(), nullptr);
  AnswerSaveAs("Quay Side", nullptr, "", 3);
  m_main->Action("DBFileSaveAs")->trigger();
  const int revision0 = Active()->ValuationID;
  Active()->close();
  // The stored file ends with the cost's 220-byte chunk (the property's and
  // the cost's only); cut 100 bytes short it ends inside the cost's data.
  const QByteArray whole = StoredFile(revision0);
  ASSERT_EQ(whole.size(), 136 + 5628 + 220);
  const QByteArray cut = whole.left(whole.size() - 100);
  TzrTable& blobs = MainData->ValuationData().BlobTable;
  ASSERT_TRUE(blobs.Locate("ID", {MainData->ValuationData().Table.FieldByName("ValuationDataID").AsInteger()}, 0));
  blobs.Edit();
  MainData->ValuationData().BlobTableData().SetAsBytes(std::string_view(cut.constData(), size_t(cut.size())));
  blobs.Post();
  ASSERT_EQ(StoredFile(revision0), cut);

  const QString damaged = "The stored valuation of Quay Side - Revision 0 is damaged: it ends inside a cost record";
  const auto open = [&] {
    m_prompt.messages.clear();
    auto* form = new TProjectForm(std::make_unique<TKelvo>(), m_main.get());
    EXPECT_TRUE(form->LoadFromDatabase(revision0));
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({damaged + ". What could be read is opened, marked as not saved; Save offers a new "
                                     "revision."}));
    EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Warning);
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(form->GetKelvo().CostTable()->RecordCount(), 1);  // its name survives the cut
    form->show();
    m_main->MdiArea()->setActiveSubWindow(form);
    return form;
  };
  // The save dialog of the damaged revision, as it opens: "New Revision"
  // chosen (with its Priority 3) and the damage said.
  const auto expectDamagedDialog = [&](TDBSaveDialogForm& f) {
    EXPECT_TRUE(f.btnNew->isChecked());
    EXPECT_EQ(f.ChosenPriority(), 3);
    EXPECT_TRUE(f.lblDamaged->isVisible());
    EXPECT_EQ(f.lblDamaged->text(), damaged + ". Replacing it keeps only what could be read.");
  };
  const QString question =
      damaged + ". Replace it with what could be read? The rest of the stored valuation is then lost.";

  TProjectForm* form = open();
  AddCost("Rates");  // an edit keeps the window's valuation marked as from a damaged revision
  // Replace chosen by the keyboard and OK pressed: asked first; No keeps
  // the dialog open, and Escape then cancels the save.
  bool stillOpen = false;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBSaveDialogForm&>(d);
    ShowForInput(d);
    expectDamagedDialog(f);
    QTest::keyClick(f.btnNew, Qt::Key_Up);
    EXPECT_TRUE(f.btnReplace->isChecked());
    QTest::keyClick(f.btnReplace, Qt::Key_Return);
    stillOpen = d.isVisible() && d.result() != QDialog::Accepted;
    QTest::keyClick(&d, Qt::Key_Escape);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::No);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(m_prompt.questions, QStringList{question});
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(StoredFile(revision0), cut);
  EXPECT_EQ(Revisions().size(), 1u);

  // Asked again, it still offers a new revision first: Enter saves one, and
  // the damaged revision stays as it was.
  m_prompt.questions.clear();
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBSaveDialogForm&>(d);
    ShowForInput(d);
    expectDamagedDialog(f);
    QTest::keyClick(f.btnNew, Qt::Key_Return);
    return d.result();
  });
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(m_prompt.questions.isEmpty());
  EXPECT_EQ(form->windowTitle(), "Quay Side - Revision 1");
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(StoredFile(revision0), cut);
  EXPECT_EQ(StoredFile(form->ValuationID), EngineFile(form->GetKelvo()));
  // The new revision is whole: its next save offers to replace it as usual.
  AddCost("Insurance");
  AnswerSave(3, false, false, 0);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_FALSE(form->IsModified());
  EXPECT_TRUE(m_prompt.questions.isEmpty());
  delete form;

  // Replace confirmed: what could be read is stored over the damaged
  // revision, whole.
  form = open();
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBSaveDialogForm&>(d);
    ShowForInput(d);
    expectDamagedDialog(f);
    Click(f.btnReplace);
    Click(f.btnOK);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::Yes);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_EQ(m_prompt.questions, QStringList{question});
  EXPECT_EQ(form->windowTitle(), "Quay Side - Revision 0");
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(StoredFile(revision0), EngineFile(form->GetKelvo()));
  TKelvo back;
  QTemporaryDir dir;
  QFile f(dir.filePath("back.val"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(StoredFile(revision0));
  f.close();
  ASSERT_TRUE(back.LoadFromFile(f.fileName()));
  EXPECT_TRUE(back.LoadDamage().isEmpty());
  delete form;
}

// A stored revision whose tenant record's size was set to 0 opened as if
// whole, without its tenant, and Save did nothing (not marked changed). It
// is judged as a file is: named with its property and revision and where
// reading stopped, opened not saved, and its save offers a new revision,
// saying it is damaged, as for one cut short.
TEST_F(DocumentTest, ARevisionWhoseReadingStopsIsNamedAndOpensNotSaved) {
  Connect();
  const int revision0 = StoreShortRowHouse();
  // The stored file: the property (5628 bytes at 136), the tenant (4358 at
  // 5764) and the cost (220 at 10122).
  const QByteArray whole = StoredFile(revision0);
  ASSERT_EQ(whole.size(), 136 + 5628 + 4358 + 220);
  ASSERT_EQ(whole.mid(5764, 4), QByteArray::fromHex("01000611"));  // kind 1, size 0x1106 = 4358
  const QByteArray damaged = valfiles::SetWord(whole, 5766, 0);
  ReplaceStoredFile(revision0, damaged);

  const QString message =
      "The stored valuation of Short Row House - Revision 0 is damaged: record 2 (at byte 5764) gives its size as "
      "0: reading stops there, 4578 bytes before the end of the file";  // 4358 + 220
  auto* form = new TProjectForm(std::make_unique<TKelvo>(), m_main.get());
  ASSERT_TRUE(form->LoadFromDatabase(revision0));
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({message + ". What could be read is opened, marked as not saved; Save offers a new "
                                   "revision."}));
  EXPECT_EQ(form->windowTitle(), "Short Row House - Revision 0");
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(form->GetKelvo().TenantTable()->RecordCount(), 0);
  form->show();
  m_main->MdiArea()->setActiveSubWindow(form);
  bool offered = false;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBSaveDialogForm&>(d);
    ShowForInput(d);
    offered = f.btnNew->isChecked() && f.lblDamaged->isVisible() &&
              f.lblDamaged->text() == message + ". Replacing it keeps only what could be read.";
    QTest::keyClick(&d, Qt::Key_Escape);
    return d.result();
  });
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(offered);
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(StoredFile(revision0), damaged);
  delete form;
}

// A database error met while a revision is opened or saved names the
// property and revision: a block of the stored valuation damaged on disk
// ("... is not a valid heap block") when it opens, and an error of the
// engine while a new revision or a replaced one is stored.
TEST_F(DocumentTest, DatabaseErrorsOfARevisionNameIt) {
  Connect();
  const int revision0 = StoreShortRowHouse();
  const QByteArray stored = StoredFile(revision0);

  // Saving: the engine fails as the valuation's bytes are about to go in.
  auto* form = new TProjectForm(std::make_unique<TKelvo>(), m_main.get());
  ASSERT_TRUE(form->LoadFromDatabase(revision0));
  form->show();
  m_main->MdiArea()->setActiveSubWindow(form);
  MainData->TEST_BeforeWrite = [](const QString&) {
    throw EzrDatabaseError(zrecNotHeapBlock, "Block read from file is not a heap block");
  };
  for (const bool newRevision : {true, false}) {
    SCOPED_TRACE(newRevision ? "new revision" : "replace");
    AddCost(newRevision ? "Rates" : "Repairs");
    m_prompt.messages.clear();
    AnswerSave(3, newRevision, false, 0);
    m_main->Action("DBFileSave")->trigger();
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList{QStringLiteral("Unable to save Short Row House - Revision %1: Block read from file is not "
                                         "a heap block")
                              .arg(newRevision ? 1 : 0)});
    EXPECT_TRUE(form->IsModified());
  }
  MainData->TEST_BeforeWrite = nullptr;
  delete form;
  EXPECT_EQ(Revisions().size(), 1u);
  EXPECT_EQ(StoredFile(revision0), stored);

  // Opening: with the program stopped, every heap block of the stored
  // valuations' table that holds a piece of this one loses its mark.
  const QString table = StartupData->DatabaseDir + "TValuationData.zr1";
  MainData->Disconnect();
  Stop();
  QFile file(table);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  int damagedBlocks = 0;
  const QByteArray piece = stored.mid(5764 + 8, 64);  // the tenant's first data bytes, its name among them
  for (qsizetype at = bytes.indexOf("ZRHD"); at >= 0; at = bytes.indexOf("ZRHD", at + 4)) {
    const qsizetype next = bytes.indexOf("ZRHD", at + 4);
    if (bytes.mid(at, (next < 0 ? bytes.size() : next) - at).contains(piece)) {
      bytes[at + 3] = 'X';
      ++damagedBlocks;
    }
  }
  ASSERT_GT(damagedBlocks, 0);
  file.seek(0);
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();
  Start();
  ASSERT_TRUE(MainData->Connect());
  ASSERT_TRUE(MainData->OpenTables());
  m_prompt.messages.clear();
  form = new TProjectForm(std::make_unique<TKelvo>(), m_main.get());
  EXPECT_FALSE(form->LoadFromDatabase(revision0));
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"Unable to open Short Row House - Revision 0: Block read from file is not a heap block"});
  delete form;
}

TEST_F(DocumentTest, ExternalFileIsImportedByItsNameAfterAskingAndWrittenOutUnchanged) {
  Connect();
  const QString quay = MakeFile("Quay.val", "Quay Side");
  m_prompt.openNames = {quay};
  m_main->Action("DBFileOpenExternalFile")->trigger();
  TProjectForm* form = Active();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(m_prompt.dialogTitles.last(), "Open External File");
  EXPECT_EQ(form->GetFileName(), quay);
  EXPECT_EQ(form->windowTitle(), "Quay.val");
  EXPECT_TRUE(form->IsModified());  // so that it can be saved into the database

  // No property of that name: No to the second question stores nothing.
  m_prompt.answers = {Answer::Yes, Answer::No};
  m_main->Action("DBFileSave")->trigger();
  EXPECT_EQ(m_prompt.questions,
            QStringList({"Import into database?", "Property 'Quay Side' not found.  Save as new property?"}));
  EXPECT_TRUE(Properties().empty());
  EXPECT_TRUE(Revisions().empty());
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(form->GetFileName(), quay);
  EXPECT_EQ(form->PropertyID, 0);
  // No to the first stores nothing either.
  m_prompt.answers = {Answer::No};
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(Properties().empty());

  // Yes, Yes: a new property from the file, which the window leaves.
  m_prompt.answers = {Answer::Yes, Answer::Yes};
  m_main->Action("DBFileSave")->trigger();
  EXPECT_FALSE(form->IsModified());
  EXPECT_TRUE(form->GetFileName().isEmpty());
  EXPECT_EQ(form->windowTitle(), "Quay Side - Revision 0");
  EXPECT_EQ(Properties(), std::vector<PropertyRow>({{"Quay Side", "", 0, 0}}));
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Quay Side", 0, 3, "ANN"}}));
  EXPECT_EQ(StoredFile(form->ValuationID), EngineFile(form->GetKelvo()));

  // Save External File writes the valuation and changes nothing else.
  const QString out = m_sandbox.Path("home/copy.val");
  m_prompt.saveNames = {out};
  m_main->Action("DBFileSaveExternalFile")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles.last(), "Save External File");
  QFile written(out);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), EngineFile(form->GetKelvo()));
  EXPECT_FALSE(form->IsModified());
  EXPECT_TRUE(form->GetFileName().isEmpty());
  EXPECT_EQ(form->windowTitle(), "Quay Side - Revision 0");
  form->close();

  // A second file of the same property becomes its next revision without
  // the second question.
  const QString again = MakeFile("Quay2.val", "Quay Side");
  m_prompt.openNames = {again};
  m_main->Action("DBFileOpenExternalFile")->trigger();
  m_prompt.questions.clear();
  m_prompt.answers = {Answer::Yes};
  m_main->Action("DBFileSave")->trigger();
  EXPECT_EQ(m_prompt.questions, QStringList({"Import into database?"}));
  EXPECT_EQ(Active()->windowTitle(), "Quay Side - Revision 1");
  EXPECT_EQ(Revisions(), std::vector<RevisionRow>({{"Quay Side", 0, 3, "ANN"}, {"Quay Side", 1, 3, "ANN"}}));
}

TEST_F(DocumentTest, SaveAsProposesTheNameOfAFileValuation) {
  Connect();
  const struct {
    const char* file;
    const char* property;
    const char* proposed;
  } cases[] = {{"Quay.val", "  Quay Side ", "Quay Side"}, {"Harbour.v2.val", "   ", "Harbour"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    m_prompt.openNames = {MakeFile(k.file, k.property)};
    m_main->Action("DBFileOpenExternalFile")->trigger();
    TProjectForm* form = Active();
    ASSERT_NE(form, nullptr);
    AnswerSaveAs(k.proposed, nullptr, "", 3);
    m_main->Action("DBFileSaveAs")->trigger();
    EXPECT_EQ(form->windowTitle(), QString(k.proposed) + " - Revision 0");
    // Changed again: the closing question names the revision the window
    // holds now, not the file it came from.
    AddCost("Repairs");
    m_prompt.questions.clear();
    m_prompt.answers = {Answer::No};
    EXPECT_TRUE(form->close());
    EXPECT_EQ(m_prompt.questions,
              QStringList({"Do you want to save the changes you made to " + QString(k.proposed) + " - Revision 0?"}));
  }
  EXPECT_EQ(Properties(), std::vector<PropertyRow>({{"Quay Side", "", 0, 0}, {"Harbour", "", 0, 0}}));
}

TEST_F(DocumentTest, NewWithTheTenantScheduleOpensItAndCancelCreatesNothing) {
  Connect();
  m_prompt.dialogs.push_back([](QDialog& d) { return int(QDialog::Rejected); });
  m_main->Action("FileNew")->trigger();
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
  EXPECT_TRUE(Properties().empty());

  AnswerCreate("Dock Yard", "", 3, true);
  m_prompt.dialogs.push_back([](QDialog& d) { return int(QDialog::Rejected); });  // the tenant schedule
  m_main->Action("FileNew")->trigger();
  ASSERT_EQ(m_prompt.dialogTitles.size(), 3);
  EXPECT_EQ(m_prompt.dialogTitles[1], "Create New Property");
  EXPECT_NE(m_prompt.dialogTitles[2], "Create New Property");
  EXPECT_EQ(Active()->windowTitle(), "Dock Yard - Revision 0");
}

TEST_F(DocumentTest, WithoutADatabaseNewAndSaveSayDatabaseNotConnected) {
  m_main->Action("FileNew")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Database not connected."}));
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  // A file opened beside the database cannot be stored.
  m_prompt.messages.clear();
  m_prompt.openNames = {MakeFile("Quay.val", "Quay Side")};
  m_main->Action("DBFileOpenExternalFile")->trigger();
  m_main->Action("DBFileSave")->trigger();
  m_main->Action("DBFileSaveAs")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Database not connected.", "Database not connected."}));
  EXPECT_TRUE(m_prompt.questions.isEmpty());
  EXPECT_TRUE(Active()->IsModified());
}

TEST_F(DocumentTest, WelcomeRunsTheChosenActionOnOkOnly) {
  Connect();
  // OK untouched: Open Property, which finds the database empty.
  m_prompt.dialogs.push_back([](QDialog& d) {
    ShowForInput(d);
    Click(dynamic_cast<TDBWelcomeForm&>(d).btnOK);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::No);
  m_main->ShowDatabaseWelcome();
  EXPECT_EQ(m_prompt.questions, QStringList({"Database is empty.  Create new property?"}));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty());
  m_prompt.questions.clear();
  // Cancel: nothing.
  m_prompt.messages.clear();
  m_prompt.dialogs.push_back([](QDialog& d) {
    ShowForInput(d);
    Click(dynamic_cast<TDBWelcomeForm&>(d).btnNew);
    Click(dynamic_cast<TDBWelcomeForm&>(d).btnCancel);
    return d.result();
  });
  m_main->ShowDatabaseWelcome();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty());
  // Create New Property: the create dialog follows.
  m_prompt.dialogs.push_back([](QDialog& d) {
    ShowForInput(d);
    Click(dynamic_cast<TDBWelcomeForm&>(d).btnNew);
    Click(dynamic_cast<TDBWelcomeForm&>(d).btnOK);
    return d.result();
  });
  AnswerCreate("Mill House", "", 3);
  m_main->ShowDatabaseWelcome();
  ASSERT_NE(Active(), nullptr);
  EXPECT_EQ(Active()->windowTitle(), "Mill House - Revision 0");
  EXPECT_EQ(m_prompt.dialogTitles,
            QStringList({"Kelvo Tessivar", "Kelvo Tessivar", "Kelvo Tessivar", "Create New Property"}));
}

}  // namespace
