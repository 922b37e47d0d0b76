// The main window's database Import and Export: the file picked for import
// goes to the PISCES or the CSV import by its extension (any case), other
// extensions are refused; both actions need administrator rights.

#include <QAction>

#include "../../tests/TestSupport.h"

namespace {

class ImportActionsTest : public ProgramTest {
 protected:
  void SetUp() override {
    Start();
    m_main->SetMode(true);
    MainData->Admin = true;
  }
};

TEST_F(ImportActionsTest, TheExtensionChoosesTheImport) {
  const QString folder = m_sandbox.Path("home/");
  struct Case {
    QString file;
    QString shown;  // the first message: which import ran, or the refusal
  } const cases[] = {
      {"rows.csv", "Map file (CSVImport.map) not found."},
      {"ROWS.CSV", "Map file (CSVImport.map) not found."},
      {"rows.txt", "Map file (CSVImport.map) not found."},
      {"missing.pie", "Unable to open file " + folder + "missing.pie."},
      {"missing.XML", "Unable to open file " + folder + "missing.XML."},
      {"missing.cpi", "Unable to open file " + folder + "missing.cpi."},
      {"rows.dat", "Unknown file format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    m_prompt.messages.clear();
    m_prompt.openNames.push_back(folder + c.file);
    m_main->Action("DBFileImport")->trigger();
    ASSERT_FALSE(m_prompt.messages.empty());
    EXPECT_TRUE(m_prompt.messages[0].text.startsWith(c.shown)) << m_prompt.messages[0].text.toStdString();
  }
  EXPECT_EQ(m_prompt.dialogTitles.first(), "Import");
}

TEST_F(ImportActionsTest, BothNeedAdministratorRights) {
  MainData->Admin = false;
  m_prompt.openNames.push_back(m_sandbox.Path("home/rows.csv"));
  m_main->Action("DBFileImport")->trigger();
  m_main->Action("DBFileExport")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(),
            (QStringList{"This needs administrator rights.", "This needs administrator rights."}));
}

}  // namespace
