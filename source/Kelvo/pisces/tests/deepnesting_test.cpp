// PISCES files nested far deeper than any real one (a damaged or hostile
// file): refused as malformed with a message naming the line, never read
// by recursing without bound.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>

#include "Pisces15Reader.h"
#include "PiscesTestFiles.h"

namespace pisces {
namespace {

// `depth` elements named `name` inside a property, each on its own line.
QByteArray DeepProperty(const char* name, int depth) {
  QByteArray text = "<Pisces Version=\"1.5\">\n<Property>\n";
  for (int i = 0; i < depth; ++i) text += QByteArray("<") + name + ">\n";
  for (int i = 0; i < depth; ++i) text += QByteArray("</") + name + ">";
  return text + "</Property></Pisces>\n";
}

TEST(PiscesDeepNesting, DeepFilesAreRefusedNamingTheLine) {
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"100,000 nested groups", DeepProperty("Group", 100000)},
      {"100,000 nested units, never closed",
       "<Pisces Version=\"1.5\">\n<Property>\n" + QByteArray(100000 * 7, 'x').replace(QByteArray(7, 'x'), "<Unit>\n")},
      {"1,000 nested jobs", DeepProperty("Job", 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PiscesLog log;
    Pisces15Reader reader{log, {QString(), 3}};
    EXPECT_EQ(reader.Load(Bytes(c.text)), PiscesReader::LoadResult::kMalformed);
    ASSERT_EQ(log.Messages().size(), 1);
    // The XML parser stops where the nesting passes its bound of 256
    // levels: the elements start on line 3, one a line.
    static const QRegularExpression kMessage(
        "^Elements are nested too deeply \\(line (25[0-9]|260)\\)$");
    EXPECT_TRUE(kMessage.match(log.Messages()[0]).hasMatch()) << log.Messages()[0].toStdString();
    EXPECT_EQ(reader.PropertyCount(), 0);
  }
}

}  // namespace
}  // namespace pisces
