// Rental profile texts: which date and amount texts the engine reads whole,
// case by case against its reading of dates and expressions.

#include <gtest/gtest.h>

#include "RentStepText.h"

namespace {

TEST(RentStepText, DateTexts) {
  const struct {
    const char* text;
    bool read;
  } cases[] = {
      // nothing: an undated step
      {"", true}, {"   ", true}, {"$ a note only", true},
      // keywords, in any case, with blanks around and a note after "$"
      {"rrd", true}, {" RRD ", true}, {"Rrd$ first review", true}, {"led", true}, {"relet", true},
      {"catchup", true}, {"break", true}, {"breakthrough", true}, {"breakdate", true},
      // the engine's date forms
      {"15/03/2005", true}, {"15/3/05", true}, {"1.1.99", true}, {"3/2005", true}, {"06/2027", true},
      {"032005", true}, {"15032005", true}, {" 15/03/2005 ", true}, {"29/02/2024", true},
      // read by the engine as no date, or as another month than written
      {"abc", false}, {"31/02/2020", false}, {"29/02/2023", false}, {"13/2020", false}, {"0/2020", false},
      {"32/01/2020", false}, {"1/1/", false}, {"/1/2020", false}, {"15 Mar 2005", false}, {"1/2/3/4", false},
      {"132005", false}, {"ab2005", false}, {"2005", false}, {"1/1/1899", false}, {"rrd x", false},
      {"rrd $x", false}, {"relets", false}, {"1/1/20201", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::IsRentStepDate(QString::fromLatin1(c.text)), c.read) << c.text;
}

TEST(RentStepText, AmountTexts) {
  const struct {
    const char* text;
    bool read;
  } cases[] = {
      {"", true}, {"  ", true}, {"current", true}, {"ERV", true}, {"projerv", true}, {"erv*1.1", true},
      {"current+500", true}, {"1,000", true}, {"125000.50", true}, {"(erv+current)/2", true}, {"-2^2", true},
      {"2^3^2", true}, {"1.5e3", true}, {"0", true}, {" erv * 1.1 ", true},
      // texts of which the engine would read only a part, or nothing
      {"abc", false}, {"rent", false}, {"5%", false}, {"2=3", false}, {"(2+3", false}, {".5", false},
      {"12abc", false}, {"1.2.3", false}, {"erv*", false}, {"--5", false}, {"erv erv", false}, {"$100", false},
      {"2+3)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::IsRentStepAmount(QString::fromLatin1(c.text)), c.read) << c.text;
}

}  // namespace
