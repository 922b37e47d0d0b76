// The file-mode users of "users.ini": scrambled entries from the
// administration tool, their one-time rewrite as salted hashes, and entries
// that are wrong or unreadable.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "FileUtil.h"
#include "Kelvo.h"
#include "PasswordHash.h"
#include "UsersFile.h"
#include "../../dravik/tests/UsersSupport.h"

namespace {

QByteArray FileBytes(const QString& path) {
  QByteArray bytes;
  EXPECT_TRUE(kelvo::ReadWholeFile(path, &bytes));
  return bytes;
}

TEST(Descramble, GroupsOfThreeDigitsLessTheKey) {
  const struct {
    QString stored;
    std::optional<QString> plain;
  } cases[] = {
      {"", QString()},
      {Scramble("secret"), QString("secret")},
      {Scramble("PaSS"), QString("PaSS")},
      // A last, shorter group still gives a character: (44 - 587) & 0xFF is
      // 225, "á" in Windows-1252.
      {Scramble("a") + "44", QString::fromUtf8("aá")},
      {"68x", std::nullopt},   // not a digit
      {"684 97", std::nullopt},
      {"-12", std::nullopt},
      {"587", std::nullopt},   // decodes to NUL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    EXPECT_EQ(TUsersFile::DescramblePassword(c.stored, TUsersFile::kScrambleKey), c.plain);
  }
}

TEST(PasswordHash, SaltedAndExact) {
  const QString pass = QString::fromUtf8("Pässwort 1");
  const QString a = kelvo::HashPassword(pass);
  const QString b = kelvo::HashPassword(pass);
  ASSERT_TRUE(kelvo::IsPasswordHash(a));
  EXPECT_NE(a, b);  // each hash has its own salt
  EXPECT_TRUE(kelvo::VerifyPassword(a, pass));
  EXPECT_TRUE(kelvo::VerifyPassword(b, pass));
  EXPECT_FALSE(kelvo::VerifyPassword(a, pass.toLower()));
  EXPECT_FALSE(kelvo::VerifyPassword(a, QString()));
  // Damaged hashes never match and never crash.
  for (const QString& bad : {a.left(a.size() - 5), QString("$argon2id$"), QString("$argon2id$v=19$m=1,t=1,p=1$$"),
                             a + QString(200, 'x')})
    EXPECT_FALSE(kelvo::VerifyPassword(bad, pass)) << bad.toStdString();
}

class UsersFileTest : public ::testing::Test {
 protected:
  QString Write(const QByteArray& text) {
    EXPECT_TRUE(kelvo::WriteFileAtomically(m_path, text));
    return m_path;
  }
  QTemporaryDir m_dir;
  QString m_path = m_dir.filePath("users.ini");
};

TEST_F(UsersFileTest, ScrambledEntryLogsInOnceAndIsRewrittenAsAHash) {
  Write("; written by the admin utility\n[Alice]\nPassword=" + Scramble("Secret").toLatin1() +
        "\nValuationFilePath=/srv/valuations/alice/\n\n[Bob]\nPassword=" + Scramble("b").toLatin1() + "\n");
  TUsersFile users(m_path);
  ASSERT_EQ(users.GetState(), TUsersFile::State::Read);
  EXPECT_EQ(users.Users(), QStringList({"Alice", "Bob"}));
  EXPECT_EQ(users.UserFolder("alice", "/home/x/"), "/srv/valuations/alice/");
  EXPECT_EQ(users.UserFolder("Bob", "/home/x/"), "/home/x/");

  // The entry holds a capital: the lower-cased text does not match it.
  EXPECT_EQ(users.CheckPassword("Alice", "secret"), TUsersFile::Check::WrongPassword);
  EXPECT_TRUE(FileBytes(m_path).contains("Password=" + Scramble("Secret").toLatin1()));
  // Blanks around the typed password are trimmed; the user name is matched
  // ignoring case.
  EXPECT_EQ(users.CheckPassword("ALICE", "  Secret "), TUsersFile::Check::Accepted);

  TUsersFile again(m_path);
  const QString stored = TIniFile(m_path).ReadString("Alice", "Password", QString());
  EXPECT_TRUE(kelvo::IsPasswordHash(stored)) << stored.toStdString();
  // The hash is of the lower-cased text: the case no longer counts.
  EXPECT_EQ(again.CheckPassword("Alice", "Secret"), TUsersFile::Check::Accepted);
  EXPECT_EQ(again.CheckPassword("Alice", "secret"), TUsersFile::Check::Accepted);
  EXPECT_EQ(again.CheckPassword("Alice", "secrets"), TUsersFile::Check::WrongPassword);
  // Everything else of the file is as it was.
  const QByteArray text = FileBytes(m_path);
  EXPECT_TRUE(text.startsWith("; written by the admin utility\n[Alice]\nPassword=$argon2id$"));
  EXPECT_TRUE(text.endsWith("\nValuationFilePath=/srv/valuations/alice/\n\n[Bob]\nPassword=" +
                            Scramble("b").toLatin1() + "\n"));
}

// The login table: what is typed against each kind of entry. The case of a
// password and the blanks around it do not count; an entry an earlier
// version left (a scrambled entry holding capitals, a hash of the text as
// typed) still takes what logged in then, and is then hashed again from the
// lower-cased text.
TEST_F(UsersFileTest, LoginTableOfEntriesCapitalsAndBlanks) {
  const QString lowerHash = kelvo::HashPassword("tulip");
  const QString capitalHash = kelvo::HashPassword("Tulip");
  const struct {
    const char* entry;
    QString stored;
    QString typed;
    bool accepted;
    bool rewritten;  // the entry is then a hash of the typed text trimmed and lower-cased
  } cases[] = {
      {"scrambled", Scramble("pw"), "pw", true, true},
      {"scrambled", Scramble("pw"), "PW", true, true},
      {"scrambled", Scramble("pw"), "  Pw ", true, true},
      {"scrambled", Scramble("pw"), "pwx", false, false},
      {"scrambled", Scramble("pw"), "p w", false, false},
      {"scrambled", Scramble("pw"), "", false, false},
      {"scrambled", Scramble(QString::fromUtf8("café")), QString::fromUtf8("CAFÉ"), true, true},
      {"scrambled with capitals", Scramble("Secret"), "Secret", true, true},
      {"scrambled with capitals", Scramble("Secret"), " Secret  ", true, true},
      {"scrambled with capitals", Scramble("Secret"), "secret", false, false},
      {"scrambled with capitals", Scramble("Secret"), "SECRET", false, false},
      {"hash of lower case", lowerHash, "tulip", true, false},
      {"hash of lower case", lowerHash, "TULIP", true, false},
      {"hash of lower case", lowerHash, "  Tulip ", true, false},
      {"hash of lower case", lowerHash, "tulips", false, false},
      {"hash of lower case", lowerHash, "", false, false},
      {"hash of capitals", capitalHash, "Tulip", true, true},
      {"hash of capitals", capitalHash, " Tulip ", true, true},
      {"hash of capitals", capitalHash, "tulip", false, false},
      {"hash of capitals", capitalHash, "TULIP", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / '" + c.typed.toStdString() + "'");
    const QByteArray before = "[Alice]\nPassword=" + ToEngineText(c.stored) + "\n";
    Write(before);
    TUsersFile users(m_path);
    EXPECT_EQ(users.CheckPassword("Alice", c.typed),
              c.accepted ? TUsersFile::Check::Accepted : TUsersFile::Check::WrongPassword);
    if (!c.rewritten) {
      EXPECT_EQ(FileBytes(m_path), before);
      continue;
    }
    const QString now = TIniFile(m_path).ReadString("Alice", "Password", QString());
    ASSERT_TRUE(kelvo::IsPasswordHash(now)) << now.toStdString();
    EXPECT_NE(now, c.stored);
    EXPECT_TRUE(kelvo::VerifyPassword(now, c.typed.trimmed().toLower()));
    // The next login takes the password in any case.
    EXPECT_EQ(TUsersFile(m_path).CheckPassword("Alice", c.typed.trimmed().toUpper()), TUsersFile::Check::Accepted);
  }
}

TEST_F(UsersFileTest, AWindows1252FileStaysWindows1252WhenAPasswordIsRewritten) {
  const QByteArray before = "[Zo\xEB]\nPassword=" + Scramble("pw").toLatin1() + "\nValuationFilePath=/srv/\xE9t\xE9/\n";
  Write(before);
  TUsersFile users(m_path);
  ASSERT_EQ(users.Users(), QStringList({QString::fromUtf8("Zoë")}));
  EXPECT_EQ(users.UserFolder(QString::fromUtf8("Zoë"), ""), QString::fromUtf8("/srv/été/"));
  EXPECT_EQ(users.CheckPassword(QString::fromUtf8("ZOË"), "pw"), TUsersFile::Check::Accepted);
  const QByteArray after = FileBytes(m_path);
  EXPECT_TRUE(after.startsWith("[Zo\xEB]\nPassword=$argon2id$")) << after.toStdString();
  EXPECT_TRUE(after.endsWith("\nValuationFilePath=/srv/\xE9t\xE9/\n")) << after.toStdString();
}

// The administration tool writes CR LF: a rewrite keeps each file's own line
// endings (and an LF file stays LF).
TEST_F(UsersFileTest, ARewriteKeepsTheFilesLineEndings) {
  for (const QByteArray& eol : {QByteArray("\r\n"), QByteArray("\n")}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    const QByteArray before = "; users" + eol + "[Alice]" + eol + "Password=" + Scramble("pw").toLatin1() + eol +
                              "ValuationFilePath=/srv/a/" + eol + eol + "[Bob]" + eol + "Password=" +
                              Scramble("b").toLatin1() + eol;
    Write(before);
    TUsersFile users(m_path);
    ASSERT_EQ(users.CheckPassword("Alice", "pw"), TUsersFile::Check::Accepted);
    const QByteArray after = FileBytes(m_path);
    ASSERT_TRUE(after.startsWith("; users" + eol + "[Alice]" + eol + "Password=$argon2id$")) << after.toStdString();
    EXPECT_TRUE(after.endsWith(eol + "ValuationFilePath=/srv/a/" + eol + eol + "[Bob]" + eol + "Password=" +
                               Scramble("b").toLatin1() + eol))
        << after.toStdString();
    EXPECT_EQ(after.count('\n'), before.count('\n'));
    EXPECT_EQ(after.count("\r\n"), eol == "\n" ? 0 : before.count('\n'));
  }
}

TEST_F(UsersFileTest, WrongOrMalformedEntriesRefuseAndLeaveTheFileAlone) {
  const QByteArray original = "[Alice]\nPassword=" + Scramble("pw").toLatin1() +
                              "\n[Broken]\nPassword=68x684\n[BadHash]\nPassword=$argon2id$v=19$nonsense\n"
                              "[NoPassword]\nValuationFilePath=/x/\n";
  Write(original);
  TUsersFile users(m_path);
  const struct {
    const char* user;
    const char* typed;
    TUsersFile::Check expected;
  } cases[] = {
      {"Alice", "pwx", TUsersFile::Check::WrongPassword},
      {"Alice", "", TUsersFile::Check::WrongPassword},
      {"Broken", "", TUsersFile::Check::WrongPassword},
      {"Broken", "a", TUsersFile::Check::WrongPassword},
      {"BadHash", "", TUsersFile::Check::WrongPassword},
      {"Carol", "pw", TUsersFile::Check::NoSuchUser},
      {"NoPassword", "x", TUsersFile::Check::WrongPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + std::string("/") + c.typed);
    EXPECT_EQ(users.CheckPassword(c.user, c.typed), c.expected);
  }
  EXPECT_EQ(FileBytes(m_path), original);

  // No stored password: an empty one is accepted (and then stored hashed).
  EXPECT_EQ(users.CheckPassword("NoPassword", "  "), TUsersFile::Check::Accepted);
  EXPECT_TRUE(kelvo::IsPasswordHash(TIniFile(m_path).ReadString("NoPassword", "Password", QString())));
}

TEST_F(UsersFileTest, MissingAndUnreadableFilesAreTold) {
  EXPECT_EQ(TUsersFile(m_path).GetState(), TUsersFile::State::Missing);
  EXPECT_TRUE(TUsersFile(m_path).Users().isEmpty());
  ASSERT_TRUE(QDir().mkpath(m_path));  // a folder where the file should be
  TUsersFile unreadable(m_path);
  EXPECT_EQ(unreadable.GetState(), TUsersFile::State::Unreadable);
  EXPECT_TRUE(unreadable.Users().isEmpty());
}

TEST_F(UsersFileTest, AFileThatBecameUnreadableIsNotReplacedByTheRewrite) {
  Write("[Alice]\nPassword=" + Scramble("pw").toLatin1() + "\n[Bob]\nPassword=1\n");
  TUsersFile users(m_path);
  ASSERT_TRUE(QFile::remove(m_path));
  ASSERT_TRUE(QDir().mkpath(m_path));
  // The login itself is right; only the rewrite is skipped.
  EXPECT_EQ(users.CheckPassword("Alice", "pw"), TUsersFile::Check::Accepted);
  EXPECT_TRUE(QFileInfo(m_path).isDir());
}

}  // namespace
