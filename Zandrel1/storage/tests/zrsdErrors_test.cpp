// Error codes, texts, categories and the messages of engine exceptions.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "zrsdErrors.h"

namespace {

// Pins the error layer from code to message. The first tests ask the code table directly for a
// text and a category. The later ones build exceptions and statuses and compare the finished
// message, which embeds those same table texts when the caller gives none. This fallback sentence
// links both halves: it marks a code as absent from the table, and it also appears inside the
// message of an exception that carries such a code.
const std::string kUnknown = "Unknown (server exception object has unknown error code)";

// Every code of the engine's table.
const int kAllCodes[] = {
    8455,  8705,  8706,  8708,  8709,  8710,  8711,  8712,  8962,  9217,  9218,  9221,  9473,
    9479,  9487,  9729,  9732,  9734,  9740,  9986,  9990,  9992,  9997,  9998,  9999,  10000,
    10001, 10002, 10003, 10004, 10009, 10014, 10018, 10019, 10020, 10021, 10023, 10024, 10027,
    10029, 10030, 10031, 10036, 10038, 10039, 10042, 10050, 10241, 10245, 10249, 10253, 10255,
    10256, 10257, 10258, 10259, 10260, 10261, 10498, 10501, 10502, 10503, 10753, 10756, 10760, 10763,
    10764, 11047, 11114, 11276, 11278, 11896, 12039, 12040, 12289, 13058, 13060, 13062, 15360,
    15363, 15392, 15393, 15394, 15409, 15412, 15413, 15414, 15415, 15416, 15421, 15424, 15425,
    15440, 15441, 15442, 15443, 15444, 15461, 15465, 15488, 15489, 15490, 15491, 15492, 15493,
    15494, 15495, 15496, 15497, 15498, 15499, 15500, 15501, 15502, 15503, 15504, 15505, 15506,
    15521, 15522};

TEST(ErrorTexts, ExactlyTheTableCodesHaveTexts) {
  // Checks the array, not the set built from it: a code listed twice would still count here but
  // collapse in the set. Adding a table code means changing the list and this number together.
  ASSERT_EQ(std::size(kAllCodes), 120u);
  const std::set<int> listed(std::begin(kAllCodes), std::end(kAllCodes));
  // Every number of the used range (and a margin) either has its own text or
  // the fallback, exactly as the table says.
  for (int code = 8000; code <= 16000; ++code) {
    // A code counts as known purely because its text differs from the fallback, so an entry whose
    // own text equalled the fallback would look unlisted.
    const bool known = GetErrorText(code) != kUnknown;
    EXPECT_EQ(known, listed.count(code) == 1) << code;
  }
}

TEST(ErrorTexts, SampleTextsAndFallback) {
  struct Case {
    int code;
    std::string text;
  };
  // 0, -1 and 99999 lie outside the 8000 to 16000 sweep above, so only these rows cover them.
  const Case cases[] = {
      {8455, "System has been illegally re-entered."},
      {9479, "Table is full."},
      {10050, "Filter handle is invalid"},  // no full stop in the table
      {15414,
       "A TzrServerEngine without file header access factories has been detected. Please add "
       "\"zr1xAllEngines\" to your program's USES clause, and recompile."},
      {15498, "Incompatible stream"},
      {15522, "Message is unrecognized."},
      {0, kUnknown},
      {-1, kUnknown},
      {15520, kUnknown},  // the engine interface's "no code" answer is not in the table
      {99999, kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(GetErrorText(c.code), c.text) << c.code;
}

// The category is the code shifted right by eight bits: 8455 is 0x2107, giving 0x21, and 15522 is
// 0x3CA2, giving 0x3C. No table lookup is involved, so unlisted codes work too.
TEST(ErrorCategory, IsTheSecondByte) {
  EXPECT_EQ(GetErrorCategory(8455), 0x21);
  EXPECT_EQ(GetErrorCategory(15522), 0x3C);
  EXPECT_EQ(GetErrorCategory(8710), 0x22);
  EXPECT_EQ(GetErrorCategory(0x2599), 0x25);  // unlisted codes have one too
  EXPECT_EQ(GetErrorCategory(0), 0);
}

TEST(ExceptionMessages, Formats) {
  struct Case {
    const char* name;
    // A factory rather than a stored exception, because each row uses a different constructor
    // form.
    std::function<EzrBaseException()> make;
    std::string message;
    int code;
    bool hasCode;
  };
  // The expected layout is the prefix, an optional component name, the text, then the code as hex
  // and decimal: 9479 is 37 * 256 + 7, hence $2507. An empty text together with a code is replaced
  // by the table's text, as the 11114 and 15465 rows show.
  const Case cases[] = {
      {"code only", [] { return EzrBaseException(9479); }, "Zandrel: Table is full. [$2507/9479]",
       9479, true},
      {"formatted text",
       [] { return EzrBaseException(10004, zrFormat("%d is not a valid BlockSize", 3000)); },
       "Zandrel: 3000 is not a valid BlockSize [$2714/10004]", 10004, true},
      {"no code", [] { return EzrBaseException("Something broke"); },
       "Zandrel: Something broke [no error code]", 0, false},
      {"unknown code", [] { return EzrBaseException(0x3CFF); },
       "Zandrel: " + kUnknown + " [$3CFF/15615]", 0x3CFF, true},
      {"from status", [] { return EzrBaseException(TzrStatus::Error(15499, "X class is not supported: Y")); },
       "Zandrel: X class is not supported: Y [$3C8B/15499]", 15499, true},
      {"named component",
       [] { return EzrBaseException(TzrComponentRef{"Engine1"}, 11114, ""); },
       "Zandrel: Engine1: No ServerEngine is connected to the CommandHandler. [$2B6A/11114]",
       11114, true},
      {"unnamed component",
       [] {
         // With a component present but its name empty, the description falls back to the class
         // name.
         return EzrBaseException(
             TzrComponentRef{zrDescribeComponent(true, "", "TzrServerEngine")}, "Stopped");
       },
       "Zandrel: <unnamed TzrServerEngine instance>: Stopped [no error code]", 0, false},
      {"no component",
       [] {
         // With no component, the class name passed in is dropped from the description.
         return EzrBaseException(TzrComponentRef{zrDescribeComponent(false, "", "X")}, 15465, "");
       },
       "Zandrel: <nil pointer>: The session is not connected to a server engine. [$3C69/15465]",
       15465, true},
  };
  for (const Case& c : cases) {
    const EzrBaseException e = c.make();
    EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
    // ErrorCode() answers 0 when there is no code, so this flag is what states its absence.
    EXPECT_EQ(e.HasErrorCode(), c.hasCode) << c.name;
  }
}

TEST(ExceptionMessages, DerivedClassesKeepCodeAndCatchAsBase) {
  try {
    // Thrown as the derived class and caught by base reference; if the inheritance broke, the
    // exception would escape the handler and fail the test.
    throw EzrCompKeyDescriptorException(10004, "Composite key requires a minimum of one field");
  } catch (const EzrBaseDictionaryException& e) {
    EXPECT_EQ(e.ErrorCode(), 10004);
    EXPECT_EQ(e.ErrorText(), "Composite key requires a minimum of one field");
    EXPECT_EQ(e.ToStatus().Code(), 10004);
  }
  // An exception without a code becomes the engine interface's 15520.
  EXPECT_EQ(EzrBaseException("x").ToStatus().Code(), zrecNoErrorCode);
}

// A nonzero system number adds the system's text and the number in hex and decimal. Zero switches
// to a different sentence without either, and an empty action drops the "while" part.
TEST(ExceptionMessages, OperatingSystemErrorForms) {
  struct Case {
    int osError;
    const char* action;
    std::string text;
  };
  // glibc's text for ENOENT (2).
  const Case cases[] = {
      {ENOENT, "opening the table",
       "Operating system error while opening the table: No such file or directory ($2/2)"},
      {ENOENT, "", "Operating system error: No such file or directory ($2/2)"},
      {0, "opening the table", "A call to an OS function failed while opening the table"},
      {0, "", "A call to an OS function failed."},
  };
  for (const Case& c : cases) {
    const EzrServerOSException e(9992, c.osError, c.action);
    EXPECT_EQ(e.ErrorText(), c.text);
    EXPECT_EQ(std::string(e.what()), "Zandrel: " + c.text + " [$2708/9992]");
    EXPECT_EQ(e.OSError(), c.osError);
  }
  // Without an explicit number the exception reads errno itself.
  errno = EACCES;
  // Must directly follow the errno assignment, since a library call in between could overwrite the
  // value.
  const EzrBaseFileException f(9221, "writing block 3");
  EXPECT_EQ(f.OSError(), EACCES);
}

TEST(Status, CarriesCodeAndText) {
  EXPECT_TRUE(TzrStatus::Ok().ok());
  // With no text given, the status takes the table's text for its code; a supplied text replaces
  // it, as the next status shows.
  const TzrStatus plain = TzrStatus::Error(9479);
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.Text(), "Table is full.");
  const TzrStatus own = TzrStatus::Error(10004, "A BLOB file has already been defined");
  EXPECT_EQ(own.Text(), "A BLOB file has already been defined");
  try {
    // zrCheck turns a failed status into the exception type named in the template argument,
    // keeping both code and text.
    zrCheck<EzrDataDictionaryException>(own);
    // Reached only if zrCheck returns normally; without it a missing throw would pass unnoticed.
    FAIL() << "no exception";
  } catch (const EzrDataDictionaryException& e) {
    EXPECT_STREQ(e.what(), "Zandrel: A BLOB file has already been defined [$2714/10004]");
  }
}

}  // namespace
