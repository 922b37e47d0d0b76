// Zipped PISCES files: the first entry read into memory, passwords asked
// again after a wrong one, archives written with AES-256 through the safe
// save.

#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "PiscesArchive.h"

namespace pisces {
namespace {

const QByteArray kXml = "<Pisces Version=\"1.5\"/>\n";

// Answers the password prompts from a list; nothing once it runs out.
struct Answers {
  QStringList next;
  QStringList asked;  // the current password passed to each prompt
  PasswordPrompt Prompt() {
    return [this](const QString& current) -> std::optional<QString> {
      asked << current;
      if (next.isEmpty()) return std::nullopt;
      return next.takeFirst();
    };
  }
};

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// An archive made with libzip directly, with the given encryption.
bool MakeArchive(const QString& path, int method, const char* password) {
  int code = 0;
  zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return false;
  zip_source_t* s = zip_source_buffer(z, kXml.constData(), static_cast<zip_uint64_t>(kXml.size()), 0);
  const zip_int64_t i = zip_file_add(z, "inside.pie", s, 0);
  if (i < 0 || (method != ZIP_EM_NONE && zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), method, password))) {
    zip_discard(z);
    return false;
  }
  return zip_close(z) == 0;
}

TEST(PiscesArchive, WrittenArchivesReadBack) {
  QTemporaryDir dir;
  const QString plain = dir.path() + "/plain.cpi";
  ASSERT_EQ(WriteSingleEntryArchive(plain, "plain.pie", kXml, QString()), ZipResult::kSaved);
  Answers none;
  QString reason;
  EXPECT_EQ(ReadFirstEntry(ReadFile(plain), none.Prompt(), &reason).value_or("(none)"), kXml) << reason.toStdString();
  EXPECT_TRUE(none.asked.isEmpty());

  // With a password: AES-256; a wrong answer is asked again with the
  // current password shown, then the right one opens it.
  const QString locked = dir.path() + "/locked.cpi";
  ASSERT_EQ(WriteSingleEntryArchive(locked, "locked.pie", kXml, "s3cret"), ZipResult::kSaved);
  zip_t* z = zip_open(QFile::encodeName(locked).constData(), ZIP_RDONLY, nullptr);
  ASSERT_TRUE(z);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
  EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256);
  EXPECT_STREQ(st.name, "locked.pie");
  zip_discard(z);
  Answers answers{{"wrong", "s3cret"}, {}};
  EXPECT_EQ(ReadFirstEntry(ReadFile(locked), answers.Prompt(), &reason).value_or("(none)"), kXml)
      << reason.toStdString();
  EXPECT_EQ(answers.asked, QStringList({"", "wrong"}));

  Answers cancel;
  EXPECT_FALSE(ReadFirstEntry(ReadFile(locked), cancel.Prompt(), &reason).has_value());
  EXPECT_EQ(cancel.asked, QStringList({""}));
}

TEST(PiscesArchive, TraditionalZipPasswordsAreRead) {
  if (!zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) GTEST_SKIP() << "libzip cannot write ZipCrypto here";
  QTemporaryDir dir;
  const QString path = dir.path() + "/old.cpi";
  ASSERT_TRUE(MakeArchive(path, ZIP_EM_TRAD_PKWARE, "pass"));
  Answers answers{{"nope", "pass"}, {}};
  QString reason;
  EXPECT_EQ(ReadFirstEntry(ReadFile(path), answers.Prompt(), &reason).value_or("(none)"), kXml) << reason.toStdString();
  EXPECT_EQ(answers.asked.size(), 2);
}

// Every refusal carries a sentence for the user.
TEST(PiscesArchive, UnreadableArchivesGiveAReason) {
  QTemporaryDir dir;
  const QString plain = dir.path() + "/plain.cpi";
  ASSERT_EQ(WriteSingleEntryArchive(plain, "plain.pie", kXml, QString()), ZipResult::kSaved);
  const QByteArray whole = ReadFile(plain);
  // The same archive, its entry said to unpack to 3 GB (0xC0000000 bytes)
  // in the local header and in the central directory: a small archive
  // whose entry is refused by its unpacked size.
  QByteArray bomb = whole;
  const auto setSize = [&bomb](qsizetype at) {
    for (int i = 0; i < 4; ++i) bomb[at + i] = static_cast<char>((0xC0000000u >> (8 * i)) & 0xFF);
  };
  setSize(bomb.indexOf("PK\x03\x04") + 22);
  setSize(bomb.indexOf("PK\x01\x02") + 24);
  struct Case {
    QByteArray archive;
    const char* reason;
  } cases[] = {
      {"not a zip archive", "Not a zip archive."},
      {QByteArray(), "The archive holds no file."},  // no bytes: an empty archive
      {whole.left(whole.size() - 10), "Not a zip archive."},  // the end record cut short
      // Found by the fuzz target: an entry of an unknown encryption and
      // compression method, where trying a password made libzip 1.7 leak.
      {QByteArray::fromBase64(
           "UEsDBBQACQAIAMtOjV2FF5/yYwAAAG4AAAAIAAAAc2VlZC5waWX8YPc28GysJsxG29KuhfEXpJNtnWefi7FtIgFp/sOQhXY2JpcVddge"
           "dhHgtXGAN0P6QYdXzszJQfcJJytloN3+S2TAJnv7beZqhzP6NoOhBk9hh2G6lNDCbSbXRFpWIrrasN1QSwcIhRef8mMAAABuAAAAUEsB"
           "Ah4DAAn/EcsIAE6NXYUXn/JjAAAAbgAAAAgAAAAAAAAAAQAAAKSBAAAAAHNlZWQucGllUEsFBgAAAAABAAEANgAAAJkAAAAAAA=="),
       "The compressed file is encrypted in a way that cannot be read."},
      {bomb, "The entry \"plain.pie\" of the compressed file unpacks to 3,221,225,472 bytes, over the limit of "
             "268,435,456 bytes."},
  };
  for (const Case& c : cases) {
    QString reason;
    Answers answers{{"pw"}, {}};
    EXPECT_FALSE(ReadFirstEntry(c.archive, answers.Prompt(), &reason).has_value());
    EXPECT_EQ(reason.toStdString(), c.reason);
  }
  // A failed save leaves the previous file as it was: the folder is gone.
  EXPECT_EQ(WriteSingleEntryArchive(dir.path() + "/no/such/folder.cpi", "x.pie", kXml, QString()),
            ZipResult::kNotSaved);
}

}  // namespace
}  // namespace pisces
