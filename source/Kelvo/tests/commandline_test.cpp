// TCommandLine: switches and the file named as first parameter.

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

TEST(CommandLine, FirstParameterNamesAFile) {
  struct Case {
    QStringList params;
    QString file;
  } cases[] = {
      {{}, ""},
      {{"file.val"}, "file.val"},
      {{"/home/v/file.val"}, "/home/v/file.val"},  // an absolute path is a file
      {{"-standard", "file.val"}, ""},             // a switch first: normal start
      {{""}, ""},                                  // empty first parameter: normal start
      {{"/standard"}, ""},                         // exactly a switch written with "/"
      {{"/PROFESSIONAL"}, ""},
      {{"/standardx"}, "/standardx"},
  };
  for (const Case& c : cases) EXPECT_EQ(TCommandLine(c.params).FileToOpen(), c.file) << c.params.join(' ').toStdString();
}

TEST(CommandLine, SwitchesAnywhereIgnoringCase) {
  TCommandLine cmd({"file.val", "/Standard", "-PROFESSIONAL"});
  EXPECT_TRUE(cmd.HasSwitch("standard"));
  EXPECT_TRUE(cmd.HasSwitch("professional"));
  EXPECT_FALSE(TCommandLine({"standard"}).HasSwitch("standard"));  // no "-" or "/"
  EXPECT_FALSE(TCommandLine({"-"}).HasSwitch(""));
}

}  // namespace
