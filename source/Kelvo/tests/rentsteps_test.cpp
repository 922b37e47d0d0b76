// Rental profile texts: which date and amount texts the engine reads whole,
// case by case against its reading of dates and expressions.

#include <gtest/gtest.h>

#include "RentStepText.h"

namespace {

TEST(RentStepText, DateTexts) {
  const char* const read[] = {// nothing: an undated step
                              "", "   ", "$ a note only",
                              // keywords, in any case, with blanks around and a note after "$"
                              "rrd", " RRD ", "Rrd$ first review", "led", "relet", "catchup",
                              "break", "breakthrough", "breakdate",
                              // the engine's date forms
                              "15/03/2005", "15/3/05", "1.1.99", "3/2005", "06/2027", "032005",
                              "15032005", " 15/03/2005 ", "29/02/2024"};
  // Read by the engine as no date, or as another month than written.
  const char* const notRead[] = {"abc",        "31/02/2020", "29/02/2023", "13/2020",     "0/2020",
                                 "32/01/2020", "1/1/",       "/1/2020",    "15 Mar 2005", "1/2/3/4",
                                 "132005",     "ab2005",     "2005",       "1/1/1899",    "rrd x",
                                 "rrd $x",     "relets",     "1/1/20201"};
  for (const char* text : read)
    EXPECT_TRUE(kelvo::IsRentStepDate(QString::fromLatin1(text))) << text;
  for (const char* text : notRead)
    EXPECT_FALSE(kelvo::IsRentStepDate(QString::fromLatin1(text))) << text;
}

TEST(RentStepText, AmountTexts) {
  const char* const read[] = {"",        "  ",          "current", "ERV",       "projerv",
                              "erv*1.1", "current+500", "1,000",   "125000.50", "(erv+current)/2",
                              "-2^2",    "2^3^2",       "1.5e3",   "0",         " erv * 1.1 "};
  // Texts of which the engine would read only a part, or nothing.
  const char* const notRead[] = {"abc",   "rent", "5%",  "2=3",     "(2+3", ".5",  "12abc",
                                 "1.2.3", "erv*", "--5", "erv erv", "$100", "2+3)"};
  for (const char* text : read)
    EXPECT_TRUE(kelvo::IsRentStepAmount(QString::fromLatin1(text))) << text;
  for (const char* text : notRead)
    EXPECT_FALSE(kelvo::IsRentStepAmount(QString::fromLatin1(text))) << text;
}

}  // namespace
