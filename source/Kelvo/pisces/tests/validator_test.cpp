// PISCES validation: the version pass with its well-formedness errors, and
// the schema pass of 1.6.1 files against a stand-in schema.

#include <gtest/gtest.h>

#include <QStringList>
#include <cstdlib>

#include "PiscesTestFiles.h"
#include "PiscesValidator.h"

namespace pisces {
namespace {

// Runs one validation per Check object and leaves the outcome in plain fields for the tests to
// inspect. The constructor ties both callbacks to the lists and picks the schema folder before it
// validates, so whatever the pass reports is collected. The first test covers how the version is
// read and how broken XML is reported, the second the schema pass that a 1.6.1 file goes on to.
struct Check {
  QStringList errors, messages;
  PiscesValidator validator;
  QString version;
  bool ok = false;
  explicit Check(const QByteArray& file, const QString& schemas = QString()) {
    // The callbacks hold this object's address, so a copied or moved Check would still report into
    // the first one's lists.
    validator.onError = [this](const QString& t) { errors << t; };
    validator.onMessage = [this](const QString& t) { messages << t; };
    const char* dir = std::getenv("KELVO_TEST_DIR");
    // A null argument, the default, means the fixtures; an empty but non-null path is passed on as
    // given.
    validator.schemaPath = schemas.isNull() ? QString::fromUtf8(dir ? dir : ".") + "/fixtures/schemas" : schemas;
    ok = validator.Validate(Bytes(file), &version);
  }
};

TEST(PiscesValidator, VersionPass) {
  Check v15("<Pisces Version=\"1.5\"><Property/></Pisces>");
  EXPECT_TRUE(v15.ok);
  EXPECT_EQ(v15.version, "1.5");
  EXPECT_EQ(v15.messages, QStringList({"PISCES Version: 1.5"}));
  EXPECT_TRUE(v15.errors.isEmpty());

  Check upper("<PISCES Version=\"1.4\"/>");
  EXPECT_EQ(upper.version, "1.4");

  // "1.6.1 " is not "1.6.1": no schema pass, even without a schema folder.
  Check blank("<Pisces Version=\"1.6.1 \"/>", "/nonexistent");
  EXPECT_TRUE(blank.ok);
  EXPECT_EQ(blank.version, "1.6.1 ");

  Check malformed("<Pisces Version=\"1.5\">\n<Group>\n</Pisces>");
  EXPECT_FALSE(malformed.ok);
  EXPECT_EQ(malformed.version, "1.5");
  ASSERT_FALSE(malformed.errors.isEmpty());
  EXPECT_TRUE(malformed.errors[0].startsWith("Fatal error: ")) << malformed.errors[0].toStdString();
  EXPECT_TRUE(malformed.errors[0].contains(" at line 3, column ")) << malformed.errors[0].toStdString();

  Check empty("");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.version, "");
  EXPECT_FALSE(empty.errors.isEmpty());
}

TEST(PiscesValidator, SchemaPassForVersion161) {
  Check valid("<Pisces Version=\"1.6.1\"><Property Reference=\"1\"><ID>{X}</ID></Property></Pisces>");
  EXPECT_TRUE(valid.ok) << valid.errors.join('\n').toStdString();
  EXPECT_EQ(valid.version, "1.6.1");

  Check invalid("<Pisces Version=\"1.6.1\">\n<Property>\n<Unit/>\n</Property>\n</Pisces>");
  EXPECT_FALSE(invalid.ok);
  ASSERT_FALSE(invalid.errors.isEmpty());
  EXPECT_TRUE(invalid.errors[0].startsWith("Validation Error: ")) << invalid.errors[0].toStdString();
  EXPECT_TRUE(invalid.errors[0].contains(" at line 3, column ")) << invalid.errors[0].toStdString();

  EXPECT_THROW(Check("<Pisces Version=\"1.6.1\"/>", "/nonexistent"), EXMLException);
  try {
    Check("<Pisces Version=\"1.6.1\"/>", "/nonexistent");
  } catch (const EXMLException& e) {
    EXPECT_STREQ(e.what(), "Schema /nonexistent/v161_schema.xsd does not exist.");
  }
}

}  // namespace
}  // namespace pisces
