// The PISCES export of database properties, offscreen through the scripted
// prompter: a filtered list to ".pie" and to a password ".cpi" (well-formed,
// checksum counts equal to the element counts, values from the revisions
// and the property rows), the revision chosen, a cancel that leaves an
// existing file byte-identical, and a calculation failure.

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QProcess>
#include <cstdlib>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QXmlStreamReader>

#include "../../../Kelvo/tests/ValFiles.h"
#include "../../analysis/tests/AnalysisFixture.h"
#include "DBExportPISCESFrm.h"
#include "FileImport.h"
#include "ImportTestSupport.h"
#include "PiscesArchive.h"
#include "PiscesForms.h"

namespace {

using importtest::Rows;

// Stores valuation files as revisions through the import's operation.
class FilesImport final : public TImport {
 public:
  using TImport::TImport;
  void Execute(const QString&) override {}
};

struct Element {
  QString name;
  QXmlStreamAttributes attributes;
};

// The document's elements in order; fails the test when it is not XML.
std::vector<Element> Elements(const QByteArray& xml) {
  std::vector<Element> out;
  QXmlStreamReader r(xml);
  while (!r.atEnd())
    if (r.readNext() == QXmlStreamReader::StartElement)
      out.push_back({r.name().toString(), r.attributes()});
  EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
  return out;
}

// The CheckSum element's counts equal the counts of the elements it names.
void ExpectChecksumMatches(const std::vector<Element>& elements) {
  const auto sum = std::find_if(elements.begin(), elements.end(),
                                [](const Element& e) { return e.name == "CheckSum"; });
  ASSERT_NE(sum, elements.end());
  ASSERT_FALSE(sum->attributes.isEmpty());
  for (const QXmlStreamAttribute& a : sum->attributes) {
    const auto n = std::count_if(elements.begin(), elements.end(),
                                 [&](const Element& e) { return e.name == a.name(); });
    EXPECT_EQ(a.value().toInt(), int(n)) << a.name().toString().toStdString();
  }
}

class PiscesExportTest : public importtest::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    // Shop Parade (S-1, Retail): revision 0 at ERV 60,000, revision 1 at
    // 70,000; Office Park (O-1, Office): a shop and an office suite, ERV
    // 60,000 + 50,000; Retail Two (S-2, Retail): ERV 60,000.
    Store({File("shop0", "Shop Parade", "S-1", "Retail", 60000),
           File("office", "Office Park", "O-1", "Office", 60000, true),
           File("retail2", "Retail Two", "S-2", "Retail", 60000)});
    Store({File("shop1", "Shop Parade", "S-1", "Retail", 70000)});
    m_prompt.messages.clear();
  }
  QString File(const QString& file, const char* name, const char* number, const char* sector,
               int erv, bool office = false) {
    TKelvo k;
    MakeShopValuation(k);
    const QByteArray ervText = QByteArray::number(erv);
    SetPropertyFields(k, {{"Name", name}, {"Number", number}, {"Sector", sector}});
    PDataSet* t = k.TenantTable();
    t->First();
    t->Edit();
    t->FieldByName("TotERV")->SetAsFloat(erv);
    t->Post();
    if (office) AddOfficeSuite(k);
    const QString path = Path(file + ".val");
    EXPECT_TRUE(k.SaveToFile(path));
    return path;
  }
  // The stored file of the property in row `row` of TProperty replaced.
  void ReplaceStoredFile(int row, const QByteArray& bytes) {
    TzrTable& blobs = Data().ValuationData().BlobTable;
    ASSERT_TRUE(Data().ValuationData().Table.Locate(
        "PropertyID", {int64_t(Rows(Data().PropertyData().Table, {"ID"})[row][0].toInt())}, 0));
    ASSERT_TRUE(blobs.Locate("ID", {Data().ValuationData().Table.FieldByName("ValuationDataID").AsInteger()}, 0));
    blobs.Edit();
    Data().ValuationData().BlobTableData().SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    blobs.Post();
  }
  void Store(const QStringList& files) {
    FilesImport import(Data(), Path("import.log"), ImportFolder());
    import.ImportFiles(false, files, QString());
  }
  void SetColumn(const char* number, const char* column, const QVariant& value) {
    TzrTable& t = Data().PropertyData().Table;
    ASSERT_TRUE(t.Locate("Number", {std::string(number)}, 0));
    t.Edit();
    if (value.typeId() == QMetaType::Int)
      t.FieldByName(column).SetAsInteger(value.toInt());
    else
      db::SetText(t.FieldByName(column), value.toString());
    t.Post();
  }
  // Runs the dialog: filter Sector "ret", file name typed, the password
  // typed when not empty, Export, then Close.
  void Export(const QString& target, const QString& password,
              const QString& screenshot = QString()) {
    m_prompt.dialogs.push_back([=, this](QDialog& d) {
      auto& f = dynamic_cast<TDBExportPISCESForm&>(d);
      EXPECT_EQ(f.RowCount(), 3);
      f.Filter->setFocus();
      for (int i = 0; i < 5; ++i) QTest::keyClick(f.Filter, Qt::Key_Down);  // (All) -> Sector
      EXPECT_EQ(f.Filter->currentText(), "Sector");
      QTest::keyClicks(f.FilterValue->lineEdit(), "ret");
      QTest::keyClick(f.FilterValue->lineEdit(), Qt::Key_Return);
      m_listed.clear();
      for (int r = 0; r < f.RowCount(); ++r)
        m_listed << f.tvProperties->model()->index(r, 0).data().toString();
      QTest::keyClicks(f.FileName, target);
      EXPECT_EQ(f.Password->isEnabled(), target.endsWith(".cpi"));
      if (!password.isEmpty()) QTest::keyClicks(f.Password, password);
      if (!screenshot.isEmpty()) importtest::Screenshot(d, screenshot);
      f.TEST_AfterProperty =
          m_afterProperty ? [&f, this] { m_afterProperty(f); } : std::function<void()>();
      QTest::mouseClick(f.btnExport, Qt::LeftButton);
      EXPECT_EQ(f.btnExport->text(), "Export");
      EXPECT_TRUE(f.btnClose->isEnabled());
      QTest::mouseClick(f.btnClose, Qt::LeftButton);
      return d.result();
    });
    if (m_messageWindow) m_prompt.dialogs.push_back(m_messageWindow);  // shown after the export
    m_prompt.answers.push_back(Answer::Yes);  // "Proceed and export 2 properties?"
    TDBExportPISCESForm form(Data());
    EXPECT_FALSE(form.Execute());
  }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
  }
  // Well-formed and valid against the PISCES 1.6.1 schema delivered beside
  // the program.
  static void ExpectWellFormed(const QString& path) {
    const char* src = std::getenv("KELVO_SOURCE_DIR");
    const QString schema = QString::fromUtf8(src ? src : "..") + "/PiscesSchemas/v161_schema.xsd";
    QProcess xmllint;
    xmllint.start("xmllint", {"--noout", "--schema", schema, path});
    ASSERT_TRUE(xmllint.waitForFinished(20000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
  }
  // {Reference, name, Address1 part, Job TotalERV} of each Property.
  static std::vector<QStringList> Properties(const std::vector<Element>& elements) {
    std::vector<QStringList> out;
    for (const Element& e : elements) {
      if (e.name == "Property") out.push_back({e.attributes.value("Reference").toString()});
      if (e.name == "Address" && !out.empty() && out.back().size() == 1)
        out.back() << e.attributes.value("AbbreviatedPropertyAddress").toString().trimmed();
      if (e.name == "Job" && !out.empty() && out.back().size() == 2)
        out.back() << e.attributes.value("TotalERV").toString();
    }
    return out;
  }

  QStringList m_listed;
  std::function<void(TDBExportPISCESForm&)> m_afterProperty;
  std::function<int(QDialog&)> m_messageWindow;
};

TEST_F(PiscesExportTest, FilteredListToPieFromTheChosenRevisionsAndTheRows) {
  // Shop Parade's active revision goes back to 0; Retail Two's names one
  // that does not exist (its highest, 0, is exported); the row's address
  // is newer than the stored files.
  SetColumn("S-1", "ActiveRevision", 0);
  SetColumn("S-2", "ActiveRevision", 7);
  SetColumn("S-2", "Address1", "1 New Street");
  const QString target = Path("out.pie");
  Export(target, QString(), "database_export_pisces");
  EXPECT_EQ(m_listed, (QStringList{"Retail Two", "Shop Parade"}));  // ordered by Name
  EXPECT_EQ(m_prompt.questions, QStringList{"Proceed and export 2 properties?"});
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Completed."});
  ExpectWellFormed(target);
  const auto elements = Elements(Read(target));
  ExpectChecksumMatches(elements);
  EXPECT_EQ(Properties(elements),
            (std::vector<QStringList>{{"S-2", "Retail Two 1 New Street", "60000"},
                                      {"S-1", "Shop Parade", "60000"}}));
}

TEST_F(PiscesExportTest, PasswordArchiveHoldsTheSameDocument) {
  const QString target = Path("out.cpi");
  Export(target, "Sesame");
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Completed."});
  QString reason;
  int asked = 0;
  const auto entry = pisces::ReadFirstEntry(
      Read(target),
      [&](const QString&) -> std::optional<QString> {
        ++asked;
        return asked == 1 ? std::optional<QString>("Sesame") : std::nullopt;
      },
      &reason);
  ASSERT_TRUE(entry) << reason.toStdString();
  EXPECT_EQ(asked, 1);  // the empty password did not open it
  const QString copy = Write("entry.pie", *entry);
  ExpectWellFormed(copy);
  const auto elements = Elements(*entry);
  ExpectChecksumMatches(elements);
  // Shop Parade's active revision is 1 (ERV 70,000).
  EXPECT_EQ(Properties(elements), (std::vector<QStringList>{{"S-2", "Retail Two", "60000"},
                                                            {"S-1", "Shop Parade", "70000"}}));
}

TEST_F(PiscesExportTest, CancelAtTheFirstPropertyLeavesTheTargetAsItWas) {
  const QString target = Write("out.pie", "previous contents\n");
  m_afterProperty = [](TDBExportPISCESForm& f) {
    EXPECT_EQ(f.btnExport->text(), "Cancel");
    EXPECT_FALSE(f.btnClose->isEnabled());
    QTest::mouseClick(f.btnExport, Qt::LeftButton);
  };
  m_prompt.answers.push_back(Answer::Yes);  // replace the file typed
  m_prompt.answers.push_back(
      Answer::Yes);  // queued after "Proceed": "Are you sure you want to cancel?"
  Export(target, QString());
  EXPECT_EQ(m_prompt.questions,
            (QStringList{"Proceed and export 2 properties?",
                         target + " already exists.\nDo you want to replace it?",
                         "Are you sure you want to cancel?"}));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Cancelled."});
  EXPECT_EQ(Read(target), "previous contents\n");
  EXPECT_EQ(QDir(Path("")).entryList({"out.pie*", ".out.pie*"}, QDir::Files | QDir::Hidden),
            QStringList{"out.pie"});
}

TEST_F(PiscesExportTest, ACalculationFailureEndsTheExportWithItsMessage) {
  // A rate of -100% cannot be used: the stored file of Retail Two is
  // replaced by such a valuation (an import would not calculate it).
  const QString bad = File("bad", "Retail Two", "S-2", "Retail", 60000);
  {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(bad));
    SetPropertyFields(k, {{"SingleYield", "-100"}, {"DiscountRate", "-100"}});
    ASSERT_TRUE(k.SaveToFile(bad));
  }
  ReplaceStoredFile(2, Read(bad));
  const QString target = Write("out.pie", "previous contents\n");
  m_prompt.answers.push_back(Answer::Yes);  // replace the file typed
  Export(target, QString());
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_TRUE(
      m_prompt.messages[0].text.startsWith("Kelvo Tessivar encountered a calculation problem ("))
      << m_prompt.messages[0].text.toStdString();
  EXPECT_EQ(Read(target), "previous contents\n");
}

// A stored file cut short is not exported as if it were whole: the
// property is passed over, and the message window names it and where its
// file ends; the other property is written.
TEST_F(PiscesExportTest, ARevisionCutShortIsPassedOverAndNamed) {
  ReplaceStoredFile(2, valfiles::CutInside(Read(File("cut", "Retail Two", "S-2", "Retail", 60000)), 1));
  QString line;
  QStringList listed;
  m_messageWindow = [&](QDialog& d) {
    auto& w = dynamic_cast<TPiscesMsgForm&>(d);
    line = w.Message->text();
    listed = w.Messages->toPlainText().split('\n');
    return int(QDialog::Rejected);
  };
  const QString target = Path("out.pie");
  Export(target, QString());
  EXPECT_TRUE(m_prompt.dialogs.empty());  // the message window was shown
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_EQ(line, "File successfully exported");
  EXPECT_EQ(listed, QStringList{"The stored valuation of Retail Two - Revision 0 is damaged: it ends inside a "
                                "tenant record; the property was not exported."});
  const auto elements = Elements(Read(target));
  ExpectChecksumMatches(elements);
  EXPECT_EQ(Properties(elements), (std::vector<QStringList>{{"S-1", "Shop Parade", "70000"}}));
}

// The row is master of the number and the sector: longer than a valuation
// holds (15 and 31 characters), they are exported cut, and the message
// window names each value cut.
TEST_F(PiscesExportTest, ValuesTheValuationHoldsCutAreNamed) {
  SetColumn("S-1", "Sector", QStringLiteral("Retail Warehousing and Out-of-Town Shopping Parks"));
  SetColumn("S-1", "Number", QStringLiteral("SP-0123456789-XYZ"));
  QStringList listed;
  m_messageWindow = [&](QDialog& d) {
    listed = dynamic_cast<TPiscesMsgForm&>(d).Messages->toPlainText().split('\n');
    return int(QDialog::Rejected);
  };
  const QString target = Path("out.pie");
  Export(target, QString());
  EXPECT_TRUE(m_prompt.dialogs.empty());  // the message window was shown
  EXPECT_EQ(listed, (QStringList{
                        "Property 'Shop Parade': the Number \"SP-0123456789-XYZ\" is cut to 15 characters "
                        "(\"SP-0123456789-X\").",
                        "Property 'Shop Parade': the Sector \"Retail Warehousing and Out-of-Town Shopp...\" is cut "
                        "to 31 characters (\"Retail Warehousing and Out-of-T\")."}));
  const auto elements = Elements(Read(target));
  EXPECT_EQ(Properties(elements), (std::vector<QStringList>{{"S-2", "Retail Two", "60000"},
                                                           {"SP-0123456789-X", "Shop Parade", "70000"}}));
}

// A file name typed by hand has had no picker's question: an existing file
// is replaced only after its own question, whose No keeps it.
TEST_F(PiscesExportTest, ATypedNameOfAnExistingFileIsReplacedOnlyAfterAsking) {
  const QString target = Path("kept.pie");
  for (const Answer answer : {Answer::No, Answer::Yes}) {
    SCOPED_TRACE(answer == Answer::Yes ? "Yes" : "No");
    {
      QFile f(target);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("the user's own file");
    }
    m_prompt.questions.clear();
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& f = dynamic_cast<TDBExportPISCESForm&>(d);
      QTest::keyClicks(f.FileName, target);
      QTest::mouseClick(f.btnExport, Qt::LeftButton);
      QTest::mouseClick(f.btnClose, Qt::LeftButton);
      return d.result();
    });
    m_prompt.answers.push_back(Answer::Yes);  // "Proceed and export 3 properties?"
    m_prompt.answers.push_back(answer);       // replace the file?
    TDBExportPISCESForm form(Data());
    form.Execute();
    ASSERT_EQ(m_prompt.questions.size(), 2);
    EXPECT_EQ(m_prompt.questions[1], target + " already exists.\nDo you want to replace it?");
    const QByteArray bytes = Read(target);
    if (answer == Answer::No)
      EXPECT_EQ(bytes, "the user's own file");
    else
      EXPECT_TRUE(bytes.startsWith("<?xml")) << bytes.left(40).toStdString();
  }
}

TEST_F(PiscesExportTest, RefusalsOfTheDialog) {
  Data().Admin = false;
  TDBExportPISCESForm refused(Data());
  EXPECT_FALSE(refused.Execute());
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"This needs administrator rights."});
  Data().Admin = true;
  m_prompt.messages.clear();
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = dynamic_cast<TDBExportPISCESForm&>(d);
    QTest::mouseClick(f.btnExport, Qt::LeftButton);  // no file name
    QTest::mouseClick(f.btnSelected, Qt::LeftButton);
    QTest::keyClicks(f.FileName, "x.pie");
    QTest::mouseClick(f.btnExport, Qt::LeftButton);  // "No" to the question
    f.Filter->setFocus();
    QTest::keyClick(f.Filter, Qt::Key_Down);  // Name
    QTest::keyClicks(f.FilterValue->lineEdit(), "nothing like it");
    QTest::keyClick(f.FilterValue->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(f.RowCount(), 0);
    QTest::mouseClick(f.btnExport, Qt::LeftButton);  // no rows
    QTest::mouseClick(f.btnClose, Qt::LeftButton);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::No);
  TDBExportPISCESForm form(Data());
  EXPECT_FALSE(form.Execute());
  EXPECT_EQ(m_prompt.MessageTexts(), (QStringList{"No filename specified.", "No properties."}));
  EXPECT_EQ(m_prompt.questions, QStringList{"Proceed and export selected property?"});
  EXPECT_FALSE(QFile::exists("x.pie"));
}

}  // namespace
