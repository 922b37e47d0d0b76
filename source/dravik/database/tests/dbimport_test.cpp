// The import of the older portfolio database from its exported dumps,
// driven as a user drives the dialog (offscreen, through the scripted
// prompter): the rows derived by hand from hand-written dumps, the checks
// that refuse bad dumps before anything is written, a cancel and a failure
// part-way that keep what was stored and say so, and ADMIN kept with the
// importing administrator's password through every phase.

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <map>
#include <set>

#include "../../../Kelvo/tests/ValFiles.h"
#include "DBFolderEdit.h"
#include "DBImportDumps.h"
#include "DBImportFrm.h"
#include "ImportFixture.h"

namespace {

using importtest::RowLines;

// One dump line of `width` fields, the given positions filled.
QByteArray Line(std::map<int, QByteArray> fields, int width) {
  QList<QByteArray> cells(width);
  for (const auto& [pos, value] : fields) cells[pos] = value;
  return cells.join('|') + "\r\n";
}

class ImportDatabaseTest : public importtest::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    D().UserData().Hasher = [](const QString& p) { return "hash:" + p; };
    // 0 ID, 2 Name, 3 Number, 4 Revision, 5-8 Address1-4, 9 Postcode,
    // 11-19 Portfolio, Sector, Region, Other, Fund, ITPNo, Type, SubRegion,
    // SubSector.
    m_property =
        Line({{0, "0"},
              {2, "Annex"},
              {3, "A-1"},
              {4, "2"},
              {5, "Unit 1"},
              {6, "Dock Road"},
              {8, "Exeter"},
              {9, "EX1 1AA"},
              {11, " Core "},
              {12, "Retail"},
              {14, "Listed"}},
             20) +
        Line({{0, "1"}, {2, "Mill"}, {3, "M-1"}, {4, "0"}, {11, "Core"}, {12, "Office"}}, 20) +
        "\r\n" + Line({{0, " 3 "}, {2, "Wharf"}, {4, "1"}, {12, "Retail"}, {19, "Quay"}}, 20);
    // 0 File, 1 PropertyID, 2 Revision, 4 modified (Unix seconds), 6
    // priority - 1, 7 User, 43 valuation date, 46-59 results.
    m_valuation =
        Line({{0, "mill0.val"},
              {1, "1"},
              {2, "0"},
              {4, "0"},
              {6, "0"},
              {7, "ann"},
              {43, "0"},
              {46, "175087.5"},
              {47, "n/a"},
              {55, "7.25"}},
             60) +
        // 1583067600 s = 18322 days (2020-03-01) + 13 hours
        Line({{0, "mill1.val"},
              {1, "1"},
              {2, "1"},
              {4, "1583067600"},
              {6, "2"},
              {7, "BOB"},
              {43, "20200229"},
              {53, "6.5"},
              {59, "15000"}},
             60) +
        Line({{0, "wharf.val"}, {1, "3"}, {2, "1"}, {4, "0"}, {6, "1"}, {43, "20201340"}}, 60);
    m_rights = "Valuers|1|||2\r\nAdmin|0|||0\r\n";
    m_users =
        "ann|Valuers|Ann Smith|SeCret\r\nbob|Nobody|Bob|\r\nadmin|Admin|Administrator|Root\r\n";
    // The valuation files are stored as they are; each must be a whole one.
    m_files = {importtest::ShopValuation({{"Name", "Mill 0"}}), importtest::ShopValuation({{"Name", "Mill 1"}}),
               importtest::ShopValuation({{"Name", "Wharf"}})};
    WriteExport("old");
    m_form = std::make_unique<TDBImportForm>(D(), Path("work"));
    m_form->show();
  }

  void WriteExport(const QString& folder) {
    WriteFile(folder + "/tavk1.zd0", "RDM");
    WriteFile(folder + "/property.txt", m_property);
    WriteFile(folder + "/valuatio.txt", m_valuation);
    WriteFile(folder + "/rights_r.txt", m_rights);
    WriteFile(folder + "/user_rec.txt", m_users);
    WriteFile(folder + "/mill0.val", m_files[0]);
    WriteFile(folder + "/mill1.val", m_files[1]);
    WriteFile(folder + "/wharf.val", m_files[2]);
  }

  void Import(const QString& folder, const QString& separator = "|") {
    importtest::Type(m_form->Path->Edit, folder);
    importtest::Type(m_form->Separator, separator);
    QTest::mouseClick(m_form->cmdImport, Qt::LeftButton);
  }

  QStringList Properties() {
    return RowLines(D().PropertyData().Table,
                {"ID", "Name", "Number", "Address1", "Address2", "Address4", "Postcode",
                 "Portfolio", "Sector", "Other", "SubSector"});
  }
  QStringList Groups() {
    return RowLines(D().UserData().UserGroupTable, {"Name", "SavePriority", "DeletePriority"});
  }
  QStringList Users() {
    QStringList rows =
        RowLines(D().UserData().Table, {"User", "UserGroupID", "Name", "PasswordHash", "Password"});
    for (QString& r : rows) {
      QStringList cells = r.split('|');
      for (const char* g : {"Valuers", "Admin"})
        if (cells[1] == QString::number(D().UserData().GroupIDByName(g))) cells[1] = g;
      r = cells.join('|');
    }
    return rows;
  }

  // ADMIN's row as its own query reads it (the import's cursors stay put):
  // "ADMIN|<password hash>|<1 when its group has Admin set>", or "(none)".
  QString AdminRow() {
    TzrQuery q;
    db::Bind(q, D().Database(), "AdminRow",
             "SELECT u.\"User\", u.PasswordHash, g.Admin FROM TUser u JOIN TUserGroup g ON g.ID = u.UserGroupID "
             "WHERE u.\"User\" = 'ADMIN'");
    q.Open();
    const QString row = q.IsEmpty() ? QStringLiteral("(none)")
                                    : db::Text(q, "User") + "|" + db::Text(q, "PasswordHash") + "|" +
                                          QString::number(int(q.FieldByName("Admin").AsBoolean()));
    q.Close();
    return row;
  }

  QByteArray m_property, m_valuation, m_rights, m_users;
  QList<QByteArray> m_files;  // mill0.val, mill1.val, wharf.val
  std::unique_ptr<TDBImportForm> m_form;
};

const QString kStartAgain =
    "The database is no longer empty, so nothing can be imported into it. To import again, start with a new, "
    "empty database: in Database Admin, delete this database (Databases, Delete) or connect to another "
    "database without tables, then Import.";

// The rows of each dump, as worked out by hand from the dumps above.
TEST_F(ImportDatabaseTest, DumpsBecomeTheRows) {
  Import(Path("old"));
  // The amount "n/a" and the date 20201340 are read as none, and named.
  const QStringList notes = {
      "valuatio.txt, line 1 (property 1, mill0.val), field 47, Net: \"n/a\" is not a number, so it is read as 0.",
      "valuatio.txt, line 3 (property 3, wharf.val), field 43, ValuationDate: \"20201340\" is no date, so the "
      "revision gets no valuation date."};
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"2 values of the exported rows could not be read as written:\n" + notes.join('\n') +
                         "\nThey are listed in " + Path("work/import.log") + "."}));
  QFile log(Path("work/import.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLatin1(log.readAll()), notes.join("\r\n") + "\r\n");
  EXPECT_EQ(m_form->Phase->text(), "Completed");
  EXPECT_EQ(m_form->cmdImport->text(), "&Import");
  EXPECT_TRUE(m_form->cmdClose->isEnabled());

  // The dump's IDs stay; the line with ID 0 gets the number above the
  // running maximum (0), skipping one given later in the dump (1).
  EXPECT_EQ(Properties(),
            QStringList({"1|Mill|M-1|||||Core|Office||",
                         "2|Annex|A-1|Unit 1|Dock Road|Exeter|EX1 1AA|Core|Retail|Listed|",
                         "3|Wharf|||||||Retail||Quay"}));
  // Lookup values trimmed, each pair once, "Other" fed by this import.
  EXPECT_EQ(RowLines(D().LookupData().Table, {"Name", "Value"}),
            QStringList({"Portfolio|Core", "Sector|Retail", "Other|Listed", "Sector|Office",
                         "SubSector|Quay"}));
  // Each property's revision and active revision become its highest
  // stored revision (0 without any), whatever the dump said (2, 0, 1).
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"ID", "Revision", "ActiveRevision"}),
            QStringList({"1|1|1", "2|0|0", "3|1|1"}));
  // The next property continues above the imported IDs.
  TzrTable& p = D().PropertyData().Table;
  p.Append();
  db::SetText(p.FieldByName("Name"), "New");
  p.Post();
  EXPECT_EQ(p.FieldByName("ID").AsInteger(), 4);

  // Priorities + 1; a modification time or valuation date of 0, or a date
  // that is none, leaves the date empty; an amount that is no number is 0.
  EXPECT_EQ(RowLines(D().ValuationData().Table,
                 {"File", "PropertyID", "Revision", "@ModifiedDate", "Priority", "User",
                  "@ValuationDate", "#Gross", "#Net", "#IRR", "#NetRevYield", "#TotalERV"}),
            QStringList({"mill0.val|1|0||1|ann||175087.50|0.00|7.25|0.00|0.00",
                         "mill1.val|1|1|2020-03-01|3|BOB|2020-02-29|0.00|0.00|0.00|6.50|15000.00",
                         "wharf.val|3|1||2|||0.00|0.00|0.00|0.00|0.00"}));
  EXPECT_EQ(importtest::StoredFiles(D()), m_files);

  // Group priorities + 1; the older "Admin" group gives the Admin group,
  // made first, its priorities.
  EXPECT_EQ(Groups(), QStringList({"Admin|1|1", "Valuers|3|2"}));
  EXPECT_EQ(RowLines(D().UserData().UserGroupTable, {"Name", "Admin"}).size(), 2);
  D().UserData().UserGroupTable.Locate("Name", {std::string("Valuers")}, 0);
  EXPECT_FALSE(D().UserData().UserGroupTable.FieldByName("Admin").AsBoolean());
  D().UserData().UserGroupTable.Locate("Name", {std::string("Admin")}, 0);
  EXPECT_TRUE(D().UserData().UserGroupTable.FieldByName("Admin").AsBoolean());
  // Names upper-cased, passwords lower-cased and stored only hashed, a group
  // that is not there giving 0. The importing administrator has no
  // password here, so ADMIN takes the older one's.
  EXPECT_EQ(Users(), QStringList({"ADMIN|Admin|Administrator|hash:root|", "ANN|Valuers|Ann Smith|hash:secret|",
                                  "BOB|0|Bob||"}));
  // The log is made in the work folder.
  EXPECT_TRUE(QFileInfo(Path("work/import.log")).isFile());
}

// Bad input is refused before anything is written, with what is wrong.
TEST_F(ImportDatabaseTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString message;
    QString separator = "|";
  };
  const QString exportText =
      "That folder holds no complete export of the Halvern database (missing: %1). Export it on "
      "Windows with "
      "Halvern's tools: run Quellmar.exe, then \"dbexp -n -s | tavk1\" in the database folder, and "
      "choose the folder "
      "holding property.txt, valuatio.txt, rights_r.txt, user_rec.txt and the valuation files.";
  const QString nothing = " Nothing was imported.";
  const Case cases[] = {
      {"empty folder", [] {}, "No database in that folder."},
      {"database files only", [this] { WriteFile("in/tavk1.zd0", "RDM"); },
       exportText.arg("property.txt, valuatio.txt, rights_r.txt, user_rec.txt")},
      {"one dump missing",
       [this] {
         WriteExport("in");
         QFile::remove(Path("in/user_rec.txt"));
       },
       exportText.arg("user_rec.txt")},
      {"ID that is no number",
       [this] {
         m_property += Line({{0, "x1"}, {1, "z"}, {2, "Yard"}}, 20);
         WriteExport("in");
       },
       "property.txt, line 5, field 0: \"x1\" is not a whole number." + nothing},
      {"ID given twice",
       [this] {
         m_property += Line({{0, "3"}, {2, "Yard"}, {3, "Y"}, {4, "0"}}, 20);
         WriteExport("in");
       },
       "property.txt, lines 4 and 5: the property ID 3 is given twice." + nothing},
      {"revision that is no number",
       [this] {
         m_valuation += Line({{0, "mill0.val"}, {1, "1"}, {2, "two"}}, 60);
         WriteExport("in");
       },
       "valuatio.txt, line 4, field 2: \"two\" is not a whole number." + nothing},
      {"priority empty",
       [this] {
         m_rights += "Clerks|1|||\r\n";
         WriteExport("in");
       },
       "rights_r.txt, line 3, field 4: \"\" is not a whole number." + nothing},
      // A group would get rights nobody gave it: below 0 any priority.
      {"save priority out of range",
       [this] {
         m_rights += "Clerks|1|||4\r\n";
         WriteExport("in");
       },
       "rights_r.txt, line 3, field 4: the save priority \"4\" is not one of 0 to 2 (priorities 1 "
       "to 3)." +
           nothing},
      {"delete priority out of range",
       [this] {
         m_rights += "Clerks|-1|||2\r\n";
         WriteExport("in");
       },
       "rights_r.txt, line 3, field 1: the delete priority \"-1\" is not one of 0 to 2 (priorities "
       "1 to 3)." +
           nothing},
      {"file name leading out",
       [this] {
         WriteFile("outside.val", "X");
         m_valuation +=
             Line({{0, "../outside.val"}, {1, "1"}, {2, "2"}, {4, "0"}, {6, "0"}, {43, "0"}}, 60);
         WriteExport("in");
       },
       "valuatio.txt, line 4: the valuation file \"../outside.val\" is not a plain file name." +
           nothing},
      {"file missing",
       [this] {
         m_valuation +=
             Line({{0, "gone.val"}, {1, "1"}, {2, "2"}, {4, "0"}, {6, "0"}, {43, "0"}}, 60);
         WriteExport("in");
       },
       "valuatio.txt, line 4: the valuation file \"gone.val\" is not in the folder." + nothing},
      {"file linked from elsewhere",
       [this] {
         WriteFile("outside.val", "X");
         m_valuation +=
             Line({{0, "link.val"}, {1, "1"}, {2, "2"}, {4, "0"}, {6, "0"}, {43, "0"}}, 60);
         WriteExport("in");
         QFile::link(Path("outside.val"), Path("in/link.val"));
       },
       "valuatio.txt, line 4: the valuation file \"link.val\" is not a readable file of the "
       "folder." +
           nothing},
      // Stored as it is, a file cut short would be a revision without its
      // last records.
      {"file cut short",
       [this] {
         ASSERT_TRUE(valfiles::Write(Path("whole.val"), {{"Name", "Mill"}}, {{{"Name", "Unit 1"}}}));
         WriteFile("in/cut.val", valfiles::CutInside(valfiles::ReadBytes(Path("whole.val")), 1));
         m_valuation +=
             Line({{0, "cut.val"}, {1, "1"}, {2, "2"}, {4, "0"}, {6, "0"}, {43, "0"}}, 60);
         WriteExport("in");
       },
       "valuatio.txt, line 4: the valuation file \"cut.val\" is damaged: it ends inside a tenant "
       "record." +
           nothing},
      {"file cut in its first header",
       [this] {
         WriteFile("in/head.val", QByteArray(137, '\0'));
         m_valuation +=
             Line({{0, "head.val"}, {1, "1"}, {2, "2"}, {4, "0"}, {6, "0"}, {43, "0"}}, 60);
         WriteExport("in");
       },
       "valuatio.txt, line 4: the valuation file \"head.val\" is damaged: it ends inside the "
       "header of a record." +
           nothing},
      {"NUL in a name",
       [this] {
         m_property += Line({{0, "7"}, {2, QByteArray("Fi\0ve", 5)}, {4, "0"}}, 20);
         WriteExport("in");
       },
       "property.txt, line 5, field 2 (Name) holds a NUL character." + nothing},
      // The row's columns hold 128 characters, a valuation 63 of the name,
      // 15 of the number, 31 of the sector and 79 of the other classes:
      // each save of a revision copies the row into the valuation.
      {"name longer than a valuation holds",
       [this] {
         m_property += Line({{0, "7"}, {2, QByteArray(64, 'N')}, {4, "0"}}, 20);
         WriteExport("in");
       },
       "property.txt, line 5, field 2 (Name) is longer than 63 characters." + nothing},
      {"number longer than a valuation holds",
       [this] {
         m_property += Line({{0, "7"}, {2, "Yard"}, {3, "NUM-0123456789-A"}, {4, "0"}}, 20);
         WriteExport("in");
       },
       "property.txt, line 5, field 3 (Number) is longer than 15 characters." + nothing},
      {"sector longer than a valuation holds",
       [this] {
         m_property += Line({{0, "7"}, {2, "Yard"}, {4, "0"}, {12, QByteArray(32, 'S')}}, 20);
         WriteExport("in");
       },
       "property.txt, line 5, field 12 (Sector) is longer than 31 characters." + nothing},
      {"list value longer than a valuation holds",
       [this] {
         m_property += Line({{0, "7"}, {2, "Yard"}, {4, "0"}, {19, QByteArray(80, 'S')}}, 20);
         WriteExport("in");
       },
       "property.txt, line 5, field 19 (SubSector) is longer than 79 characters." + nothing},
      {"user name longer than its column",
       [this] {
         m_users += "ABCDEFGHIJKLMNOPQRST|Valuers|T|\r\nABCDEFGHIJKLMNOPQRSU|Valuers|U|\r\n";
         WriteExport("in");
       },
       "user_rec.txt, line 4, field 0 (User) is longer than 16 characters." + nothing},
      {"user names equal in upper case",
       [this] {
         m_users += "ANN|Valuers|Ann Two|\r\n";
         WriteExport("in");
       },
       "user_rec.txt, lines 1 and 4: the user names \"ann\" and \"ANN\" are the same in upper "
       "case." +
           nothing},
      {"no separator", [this] { WriteExport("in"); }, "No separator specified.", ""},
      {"a database in use",
       [this] {
         WriteExport("in");
         D().CreateDatabase();
       },
       "The database already holds tables. An import fills only a new, empty database."},
      {"not an administrator",
       [this] {
         WriteExport("in");
         D().Admin = false;
       },
       "This needs administrator rights."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray property = m_property, valuation = m_valuation, rights = m_rights,
                     users = m_users;
    QDir(Path("in")).removeRecursively();
    QDir().mkpath(Path("in"));
    D().DropTables();
    D().Admin = true;
    m_prompt.messages.clear();
    c.arrange();
    const bool hadTables = D().DatabaseExists();
    Import(Path("in"), c.separator);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({c.message}));
    EXPECT_EQ(D().DatabaseExists(), hadTables);
    if (hadTables) {
      EXPECT_EQ(Properties(), QStringList());
    }
    m_property = property;
    m_valuation = valuation;
    m_rights = rights;
    m_users = users;
  }
}

// The dump reader's cases, each a change to the export above: a line with
// more or fewer fields than its dump's others, a row that does not fit the
// others, or a valuation file that is not a whole valuation is refused with
// the dump and line and nothing is written; the same export in UTF-8 (with
// or without the byte-order mark), with LF or lone CR line ends, or with
// another separator is stored as given.
TEST_F(ImportDatabaseTest, DumpLinesAreStoredAsGivenOrRefused) {
  // Windows-1252 texts: "Unit 1 Café Parade", "Béatrice Jones".
  m_property.replace("Unit 1", "Unit 1 Caf\xE9 Parade");
  m_users.replace("Ann Smith", "B\xE9" "atrice Jones");
  const auto eachDump = [this](const std::function<QByteArray(const QByteArray&)>& change) {
    for (QByteArray* d : {&m_property, &m_valuation, &m_rights, &m_users}) *d = change(*d);
  };
  const auto toUtf8 = [](const QByteArray& d) { return FromWindows1252(d).toUtf8(); };
  // A valuation row of 60 fields for property 3, revision 2 of `file`.
  const auto row = [](const QByteArray& file, std::map<int, QByteArray> more = {}) {
    std::map<int, QByteArray> fields = {{0, file}, {1, "3"}, {2, "2"}, {4, "0"}, {6, "0"}, {43, "0"}};
    for (const auto& [pos, value] : more) fields[pos] = value;
    return Line(fields, 60);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    QString refusal;  // empty: stored as given
    QString separator = "|";
  };
  const QString nothing = " Nothing was imported.";
  const QString more = " A field holding the separator \"|\" splits in two: export again with a separator that no "
                       "field holds.";
  const Case cases[] = {
      {"Windows-1252, CR LF", [] {}, ""},
      {"UTF-8", [&] { eachDump(toUtf8); }, ""},
      {"UTF-8 with the byte-order mark",
       [&] { eachDump([&](const QByteArray& d) { return "\xEF\xBB\xBF" + toUtf8(d); }); }, ""},
      {"LF", [&] { eachDump([](QByteArray d) { return d.replace("\r\n", "\n"); }); }, ""},
      {"lone CR", [&] { eachDump([](QByteArray d) { return d.replace("\r\n", "\r"); }); }, ""},
      {"separator ;", [&] { eachDump([](QByteArray d) { return d.replace('|', ';'); }); }, "", ";"},
      // Field counts.
      {"last valuation line cut at field 50",
       [&] { m_valuation += Line({{0, "wharf.val"}, {1, "3"}, {2, "2"}, {46, "285483.24"}}, 50); },
       "valuatio.txt, line 4 has 50 fields, where 60 are expected (as most of its lines have)." + nothing},
      {"a line of 46 fields before the others",
       [&] { m_valuation = Line({{0, "mill0.val"}, {1, "1"}, {2, "5"}}, 46) + m_valuation; },
       "valuatio.txt, line 1 has 46 fields, where 60 are expected (as most of its lines have)." + nothing},
      {"a user field holding the separator",
       [&] { m_valuation += row("wharf.val", {{7, "SMITH|J"}, {43, "19990101"}, {46, "2795796.008"}}); },
       "valuatio.txt, line 4 has 61 fields, where 60 are expected (as most of its lines have)." + more + nothing},
      {"an address holding the separator",
       [&] {
         m_property += Line({{0, "7"}, {2, "Yard"}, {4, "0"}, {5, "Unit 3| Riverside"}, {6, "Cambridge"}}, 20);
       },
       "property.txt, line 5 has 21 fields, where 20 are expected (as most of its lines have)." + more + nothing},
      {"users without the password field", [&] { m_users = "ann|Valuers|Ann\r\nbob|Nobody|Bob\r\n"; },
       "user_rec.txt, line 1 has 3 fields, where the import reads 4." + nothing},
      // Encodings.
      {"a line that is not UTF-8 after the byte-order mark",
       [&] { m_users = "\xEF\xBB\xBF" "ann|Valuers|Ann|\r\nbob|Nobody|B\xE9" "atrice|\r\n"; },
       "user_rec.txt, line 2 is not UTF-8, and the file begins with the UTF-8 byte-order mark." + nothing},
      {"UTF-8 holding a character Windows-1252 lacks",
       [&] {
         eachDump(toUtf8);
         m_property.replace("Dock Road", "Dock Road \xE2\x86\x92 Quay");
       },
       "property.txt, line 1, field 6 (Address2) holds characters outside the Windows-1252 code page: →." +
           nothing},
      // Rows that do not fit together.
      {"property.txt empty", [&] { m_property.clear(); },
       "valuatio.txt, line 1: the property ID 1 is not given in property.txt." + nothing},
      {"a valuation of a property not given", [&] { m_valuation += row("wharf.val", {{1, "8"}}); },
       "valuatio.txt, line 4: the property ID 8 is not given in property.txt." + nothing},
      {"a valuation of property 0", [&] { m_valuation += row("wharf.val", {{1, "0"}}); },
       "valuatio.txt, line 4: the property ID 0 is not given in property.txt (its lines with ID 0 get new IDs)." +
           nothing},
      {"a revision given twice", [&] { m_valuation += row("wharf.val", {{1, "1"}, {2, "1"}}); },
       "valuatio.txt, lines 2 and 4: revision 1 of the property ID 1 is given twice." + nothing},
      // Valuation files that are not whole valuations.
      {"an empty valuation file",
       [&] {
         WriteFile("in/empty.val", "");
         m_valuation += row("empty.val");
       },
       "valuatio.txt, line 4: the valuation file \"empty.val\" is damaged: it is empty." + nothing},
      {"a valuation file cut inside its header",
       [&] {
         WriteFile("in/five.val", m_files[0].left(5));
         m_valuation += row("five.val");
       },
       "valuatio.txt, line 4: the valuation file \"five.val\" is damaged: it ends inside its 136-byte header, "
       "before its first record." +
           nothing},
      {"a valuation file of its header only",
       [&] {
         WriteFile("in/header.val", m_files[0].left(136));
         m_valuation += row("header.val");
       },
       "valuatio.txt, line 4: the valuation file \"header.val\" holds no valuation." + nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray property = m_property, valuation = m_valuation, rights = m_rights, users = m_users;
    QDir(Path("in")).removeRecursively();
    QDir().mkpath(Path("in"));
    D().DropTables();
    m_prompt.messages.clear();
    c.change();
    WriteExport("in");
    m_property = property;
    m_valuation = valuation;
    m_rights = rights;
    m_users = users;
    Import(Path("in"), c.separator);
    if (c.refusal.isEmpty()) {
      // by hand, as in DumpsBecomeTheRows; the values read as none are told
      EXPECT_EQ(m_form->Phase->text(), "Completed");
      EXPECT_EQ(m_prompt.MessageTexts().size(), 1);
      EXPECT_TRUE(m_prompt.MessageTexts().value(0).startsWith("2 values of the exported rows could not be read"))
          << m_prompt.MessageTexts().join('\n').toStdString();
      if (!D().DatabaseExists()) continue;
      EXPECT_EQ(Properties(), QStringList({"1|Mill|M-1|||||Core|Office||",
                                           "2|Annex|A-1|Unit 1 Café Parade|Dock Road|Exeter|EX1 1AA|Core|Retail|"
                                           "Listed|",
                                           "3|Wharf|||||||Retail||Quay"}));
      EXPECT_EQ(RowLines(D().ValuationData().Table,
                     {"File", "PropertyID", "Revision", "User", "#Gross", "#NetRevYield", "#IRR", "#TotalERV"}),
                QStringList({"mill0.val|1|0|ann|175087.50|0.00|7.25|0.00",
                             "mill1.val|1|1|BOB|0.00|6.50|0.00|15000.00", "wharf.val|3|1||0.00|0.00|0.00|0.00"}));
      EXPECT_EQ(importtest::StoredFiles(D()), m_files);
      EXPECT_EQ(Groups(), QStringList({"Admin|1|1", "Valuers|3|2"}));
      EXPECT_EQ(Users(), QStringList({"ADMIN|Admin|Administrator|hash:root|", "ANN|Valuers|Béatrice Jones|hash:secret|",
                                      "BOB|0|Bob||"}));
    } else {
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList({c.refusal}));
      EXPECT_EQ(m_form->Phase->text(), "Failed");
      EXPECT_FALSE(D().DatabaseExists());
    }
  }
}

// Lines with ID 0 are numbered above the running maximum, skipping numbers
// the dump gives elsewhere; a day the calendar lacks is no date.
// A property line of the dump's 20 fields.
QStringList PropertyLine(const QString& id) {
  QStringList line(20);
  line[0] = id;
  line[2] = "P";
  line[4] = "0";
  return line;
}

TEST(DumpConversion, IDsOfZeroAndImpossibleDates) {
  dbimport::RawDumps raw;
  for (const char* id : {"5", "0", "3", "0", "9", "0", "0"}) raw.lines[0].push_back(PropertyLine(id));
  raw.lines[0].push_back(PropertyLine("7"));  // given after the lines with 0
  int revision = 0;
  for (const char* date : {"20240231", "20240229", "20231301"}) {
    QStringList line(60);
    line[0] = "v.val";
    line[1] = "5";
    line[2] = QString::number(revision++);
    line[4] = line[6] = "0";
    line[43] = date;
    raw.lines[1].push_back(line);
  }
  dbimport::Dumps dumps;
  QString reason;
  ASSERT_TRUE(dbimport::ConvertDumps(raw, &dumps, &reason)) << reason.toStdString();
  std::vector<int> ids;
  for (const auto& p : dumps.properties) ids.push_back(p.id);
  // by hand: max 5 -> 6; 3 keeps 6 -> 7, (7 given) -> 8; 9 -> 10, 11; then 7
  EXPECT_EQ(ids, (std::vector<int>{5, 6, 3, 8, 9, 10, 11, 7}));
  EXPECT_EQ(dumps.highestPropertyID, 11);
  // by hand: 29 February 2024 is day 45351 after 30 December 1899
  ASSERT_EQ(dumps.valuations.size(), 3u);
  EXPECT_EQ(dumps.valuations[0].valuationDate, 0);
  EXPECT_NEAR(dumps.valuations[1].valuationDate, 45351, 0.1);
  EXPECT_EQ(dumps.valuations[2].valuationDate, 0);
}

// Values of a valuation row read otherwise than written: each is stored as
// none (0, no date) and named with its line, property, file and field.
TEST(DumpConversion, ValuesReadAsNoneAreNamed) {
  struct Case {
    int pos;
    const char* text;
    double stored;  // the row's value for that field
    QString note;   // empty: none
  } cases[] = {
      {47, "1e999", 0, "field 47, Net: \"1e999\" is not a number, so it is read as 0."},
      {46, "1,234.5", 0, "field 46, Gross: \"1,234.5\" is not a number, so it is read as 0."},
      {59, "nan", 0, "field 59, TotalERV: \"nan\" is not a number, so it is read as 0."},
      {59, " 12.5 ", 12.5, ""},
      {59, "", 0, ""},
      {43, "20240231", 0, "field 43, ValuationDate: \"20240231\" is no date, so the revision gets no valuation date."},
      {43, "-20240101", 0,
       "field 43, ValuationDate: \"-20240101\" is no date, so the revision gets no valuation date."},
      {43, "0", 0, ""},
      {4, "-86400", 0,
       "field 4, ModifiedDate: \"-86400\" is before 1 January 1970, so the revision gets no modification date."},
      {4, "9223372036854775807", 0,
       "field 4, ModifiedDate: \"9223372036854775807\" is no date, so the revision gets no modification date."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dbimport::RawDumps raw;
    raw.lines[0].push_back(PropertyLine("7"));
    QStringList line(60);
    line[0] = "v.val";
    line[1] = "7";
    line[2] = line[4] = line[6] = line[43] = "0";
    line[c.pos] = c.text;
    raw.lines[1].push_back(line);
    dbimport::Dumps dumps;
    QString reason;
    ASSERT_TRUE(dbimport::ConvertDumps(raw, &dumps, &reason)) << reason.toStdString();
    const dbimport::ValuationRow& v = dumps.valuations.at(0);
    const double stored = c.pos == 43 ? v.valuationDate : c.pos == 4 ? v.modifiedDate : v.results[size_t(c.pos - 46)];
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(dumps.notes, c.note.isEmpty() ? QStringList()
                                            : QStringList{"valuatio.txt, line 1 (property 7, v.val), " + c.note});
  }
}

// A cancel confirmed after the first property: the remaining row loops end
// at once, the revision checks still run, the Admin group and ADMIN stay,
// and the dialog says what was stored and how to start again.
TEST_F(ImportDatabaseTest, CancelEndsTheRowLoops) {
  QObject::connect(m_form->Progress, &QProgressBar::valueChanged, m_form.get(), [this](int value) {
    if (value == 1 && m_form->Phase->text().startsWith("Phase 4/10"))
      QTest::mouseClick(m_form->cmdImport, Qt::LeftButton);  // "Cancel"
  });
  m_prompt.answers = {Answer::Yes};
  Import(Path("old"));
  EXPECT_EQ(m_prompt.questions, QStringList({"Are you sure you want to cancel?"}));
  // The first property (Annex) with its three lookup values (Core, Retail,
  // Listed); nothing else but the administrator.
  const QString head = "Cancelled in phase 4/10 (Importing properties...).";
  const QString stored =
      "Stored in the database: 1 property, 3 lookup values, 0 valuations, 0 valuation files, 1 user group "
      "(Admin) and 1 user (ADMIN).";
  EXPECT_EQ(m_form->Phase->text(), head + "\n" + stored);
  // After the values read as none (named as in DumpsBecomeTheRows), once
  // the dialog is no longer running.
  ASSERT_EQ(m_prompt.messages.size(), 2u);
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith("2 values of the exported rows could not be read as written:"));
  EXPECT_EQ(m_prompt.messages[1].kind, MsgKind::Information);
  EXPECT_EQ(m_prompt.messages[1].text, head + "\n\n" + stored + "\n\n" + kStartAgain);
  EXPECT_EQ(m_form->Progress->value(), 0);
  EXPECT_EQ(m_form->cmdImport->text(), "&Import");
  EXPECT_TRUE(m_form->cmdImport->isEnabled());
  EXPECT_TRUE(m_form->cmdClose->isEnabled());
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"ID", "Name"}), QStringList({"2|Annex"}));
  EXPECT_EQ(RowLines(D().LookupData().Table, {"Value"}).size(), 3);
  EXPECT_EQ(RowLines(D().ValuationData().Table, {"ID"}), QStringList());
  EXPECT_EQ(RowLines(D().ValuationData().BlobTable, {"ID"}), QStringList());
  EXPECT_EQ(Groups(), QStringList({"Admin|1|1"}));
  EXPECT_EQ(Users(), QStringList({"ADMIN|Admin|||"}));
}

// A failure part-way (a password that cannot be hashed in phase 10) keeps
// what was stored and says what it is; the database is no longer empty,
// so a second try is refused.
TEST_F(ImportDatabaseTest, FailurePartWayKeepsWhatWasStoredAndSaysSo) {
  D().UserData().Hasher = [](const QString& p) { return p == "root" ? QString() : "hash:" + p; };
  Import(Path("old"));
  // By hand from the dumps: 3 properties; lookup values Core, Retail,
  // Listed, Office, Quay; 3 valuations, each with its file; Admin and
  // Valuers; ADMIN, then ANN and BOB before the older ADMIN's password
  // failed.
  const QString head = "Failed in phase 10/10 (Importing users...): The password of ADMIN could not be hashed.";
  const QString stored =
      "Stored in the database: 3 properties, 5 lookup values, 3 valuations, 3 valuation files, 2 user groups "
      "(Admin among them) and 3 users (ADMIN among them).";
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(m_prompt.messages[0].text, head + "\n\n" + stored + "\n\n" + kStartAgain);
  EXPECT_EQ(m_form->Phase->text(), head + "\n" + stored);
  EXPECT_EQ(m_form->Progress->value(), 0);
  EXPECT_EQ(m_form->cmdImport->text(), "&Import");
  EXPECT_TRUE(m_form->cmdClose->isEnabled());
  EXPECT_EQ(RowLines(D().PropertyData().Table, {"ID"}).size(), 3);
  EXPECT_EQ(RowLines(D().LookupData().Table, {"Value"}).size(), 5);
  EXPECT_EQ(importtest::StoredFiles(D()), m_files);
  EXPECT_EQ(Groups(), QStringList({"Admin|1|1", "Valuers|3|2"}));
  EXPECT_EQ(Users(), QStringList({"ADMIN|Admin|||", "ANN|Valuers|Ann Smith|hash:secret|", "BOB|0|Bob||"}));
  // Import again: refused, the database holding tables.
  m_prompt.messages.clear();
  QTest::mouseClick(m_form->cmdImport, Qt::LeftButton);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"The database already holds tables. An import fills only a new, empty database."}));
}

// ADMIN has the importing administrator's password from the first write on,
// in the Admin group, after each row of every phase; the older ADMIN gives
// only its name, and the older users keep their own passwords.
TEST_F(ImportDatabaseTest, AdminKeepsTheImportingAdministratorsPasswordThroughout) {
  D().LoginPasswordHash = "hash:mine";
  std::set<int> phasesSeen;
  m_form->TEST_RowStored = [this, &phasesSeen](int phase, int) {
    phasesSeen.insert(phase);
    EXPECT_EQ(AdminRow(), "ADMIN|hash:mine|1") << "phase " << phase;
  };
  Import(Path("old"));
  EXPECT_EQ(phasesSeen, std::set<int>({4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(m_form->Phase->text(), "Completed");
  EXPECT_EQ(Users(), QStringList({"ADMIN|Admin|Administrator|hash:mine|", "ANN|Valuers|Ann Smith|hash:secret|",
                                  "BOB|0|Bob||"}));
}

TEST_F(ImportDatabaseTest, PictureOfTheDialog) {
  Import(Path("old"));
  importtest::Screenshot(*m_form, "database_import_database");
}

}  // namespace
