// TCommandLine: switches and the file to open, before or after them.

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

TEST(CommandLine, TheFirstParameterThatIsNotASwitchNamesTheFile) {
  struct Case {
    QStringList params;
    QString file;
  } cases[] = {
      {{}, ""},
      {{"file.val"}, "file.val"},
      {{"/home/v/file.val"}, "/home/v/file.val"},  // an absolute path is a file
      {{"file.val", "-standard"}, "file.val"},      // the file first
      {{"-standard", "file.val"}, "file.val"},      // or after the switches
      {{"-Professional", "/standard", "/home/v/a.val"}, "/home/v/a.val"},
      {{"-x", "file.val"}, "file.val"},              // an unknown switch is still a switch
      {{"a.val", "b.val"}, "a.val"},                 // only the first file
      {{"-standard", "a.val", "b.val"}, "a.val"},
      {{""}, ""},                                    // empty parameters name nothing
      {{"", "file.val"}, "file.val"},
      {{"-standard"}, ""},
      {{"-"}, ""},
      {{"/standard"}, ""},  // exactly a switch written with "/"
      {{"/PROFESSIONAL"}, ""},
      {{"/standardx"}, "/standardx"},
      {{"/standard", "/standardx"}, "/standardx"},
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
