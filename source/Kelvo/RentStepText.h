// The texts of a tenant's rental profile as the engine reads them.
//
// A step's date text is a keyword (led, rrd, relet, catchup, break,
// breakthrough, breakdate), a date in one of the engine's forms (dd/mm/yyyy,
// mm/yyyy, ddmmyyyy, mmyyyy; any one character that is not a digit
// separates, two-digit years 00-49 are 20xx, 50-99 19xx) or nothing; blanks
// around it, letter case and a note after "$" do not count. Its amount text
// is an arithmetic expression (+ - * / ^, parentheses, one sign per operand)
// over numbers and the variables current, erv and projerv (and ervn, which a
// projected valuation reads as the grown ERV); commas are dropped as the
// engine drops them, so a comma that separates no thousands ("1.000,50",
// "current/1,5") would make another figure of the amount: the editors
// refuse it as typed, and Tools > Check names it in a stored amount, which
// is valued as the engine values it.
//
// The engine reads a date text it cannot read as no date (and 31/02/2020 as
// February 2020), and an amount as whatever part of it could be read, without
// a word: the tenant and lease editors refuse such entries and Tools > Check
// lists such dates and amounts in valuations made elsewhere, with these tests.
// An amount whose value is no finite number (10^400) would print as blank
// figures and a made-up yield: it is refused alike.
//
// Thread safety: these functions are reentrant.

#ifndef KELVO_RENTSTEPTEXT_H
#define KELVO_RENTSTEPTEXT_H

#include <QString>
#include <optional>

namespace kelvo {

// True when the engine reads `text` as a keyword, a real calendar date (year
// 1900 to 9999) or no date at all (empty, blanks, or only a note after
// "$"); false for anything else ("abc", "31/02/2020", "13/2020", "1/1/").
bool IsRentStepDate(const QString& text);

// True when the engine reads `text`, stored into a date field (a head
// lease's rent step), as a real calendar day or month (year 1900 to 9999) in
// one of the forms above, or as no date (empty or blanks); false for
// "31/02/2020", "13/2020", "1/1/", a keyword or a note, which such a field
// would hold as another date or as none.
bool IsDateFieldText(const QString& text);

// True when `text` is empty or a whole expression the engine evaluates
// ("erv*1.1", "current+500", "1,000"); false for "abc", "5%", "2=3",
// "(2+3", ".5" and other texts of which the engine would read only a part.
bool IsRentStepAmount(const QString& text);

// The values an amount's variables stand for: the tenant's current rent, its
// geared ERV (gearing / 100 x ERV) and the ERV grown to the step's date
// (projerv, and ervn of a projected valuation).
struct TRentStepVariables {
  double current = 0;
  double erv = 0;
  double projerv = 0;
};

// The value the engine gives `text` with these variables when it is a whole
// expression (IsRentStepAmount), as the engine works it out: a division by 0
// gives 0, an exponent of 0 gives 1, and an overflow gives an infinite value
// ("10^400", "erv^-1" with erv 0) or none ("(0-1)^0.5"). nullopt when the
// engine would read only a part of the text.
std::optional<double> RentStepAmountValue(const QString& text, const TRentStepVariables& variables);

// True when every comma of the amount `text` separates thousands: it stands
// in a number whose whole part it groups in threes ("1,000", "12,500.50",
// "erv+1,000,000"; kelvo::CommasSeparateThousands); false for "1.000,50",
// "current/1,5", "1,00", "1234,567", "1,000e3" and "erv,". True for a text
// without a comma.
bool RentStepAmountCommasSeparateThousands(const QString& text);

// The one check of a rent step's amount, wherever one is typed or read:
// empty when `text` is a whole expression whose commas separate thousands
// and whose value is a finite number with these variables; else the
// message: "'abc' is not a valid amount.", "'1.000,50' is not a valid
// amount: a comma may only separate thousands, as in 12,500.50." or
// "'10^400' is not a valid amount: its value is not a finite number.".
QString RentStepAmountProblem(const QString& text, const TRentStepVariables& variables);

}  // namespace kelvo

#endif  // KELVO_RENTSTEPTEXT_H
