#include "RentStepText.h"

#include <QByteArray>
#include <QDate>
#include <QStringList>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "NumberFormat.h"

namespace {

// A date text as the engine reads it: at most 63 characters, blanks
// removed at both ends.
QString EngineDateText(const QString& text) {
  const QString s = text.left(63);
  int b = 0, e = int(s.size());
  while (b < e && s[b] == QLatin1Char(' ')) ++b;
  while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
  return s.mid(b, e - b);
}

// The date text as the engine's step resolution reads it: as above, cut at
// the first "$".
QString StepDateText(const QString& text) {
  const QString s = EngineDateText(text);
  const int dollar = int(s.indexOf(QLatin1Char('$')));
  return dollar >= 0 ? s.left(dollar) : s;
}

bool AllDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// A part of a date read as a number; -1 when it is empty or too long to be
// any part of a date.
int DatePart(const QString& s) { return AllDigits(s) && s.size() <= 4 ? s.toInt() : -1; }

int WidenStepYear(int year) {
  return year >= 0 && year < 100 ? year + (year < 50 ? 2000 : 1900) : year;
}

bool IsCalendarDate(int year, int month, int day) {
  return year >= 1900 && year <= 9999 && QDate(year, month, day).isValid();
}

// The engine's date forms (the separators counted as it counts them).
bool IsStepDateForm(const QString& s) {
  std::vector<int> separators;
  for (int i = 0; i < s.size(); ++i)
    if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) separators.push_back(i);
  if (separators.size() == 2) {
    const int first = separators[0], second = separators[1];
    return IsCalendarDate(WidenStepYear(DatePart(s.mid(second + 1))),
                          DatePart(s.mid(first + 1, second - first - 1)), DatePart(s.left(first)));
  }
  if (separators.size() == 1) {
    const int first = separators[0];
    return IsCalendarDate(WidenStepYear(DatePart(s.mid(first + 1))), DatePart(s.left(first)), 1);
  }
  if (!AllDigits(s)) return false;
  if (s.size() == 6) return IsCalendarDate(s.mid(2, 4).toInt(), s.left(2).toInt(), 1);  // mmyyyy
  if (s.size() == 8)
    return IsCalendarDate(s.mid(4, 4).toInt(), s.mid(2, 2).toInt(), s.left(2).toInt());  // ddmmyyyy
  return false;
}

// Reads an amount text as the engine's evaluator tokenises it, answers
// whether the whole text is one expression and works out its value as the
// engine does (a division by 0 gives 0, a power with exponent 0 gives 1):
//   sum     = product (("+" | "-") product)*
//   product = power (("*" | "/") power)*
//   power   = unary ("^" power)?
//   unary   = ("+" | "-")? operand
//   operand = "(" sum ")" | number | variable
class TAmountReader {
 public:
  TAmountReader(const QByteArray& text, const kelvo::TRentStepVariables& variables)
      : m_text(text), m_variables(variables) {}

  // True when the whole text is one expression; *value is then its value
  // (0 for an empty text).
  bool Whole(double* value) {
    *value = 0;
    Next();
    if (m_kind == Kind::End) return true;  // an empty amount is 0
    return Sum(value) && m_kind == Kind::End;
  }

 private:
  enum class Kind { End, Operator, Operand, Bad };
  static constexpr int kMaxDepth = 200;

  static bool EndsToken(char c) {
    return c == '\0' || c == '\t' || c == '\r' || std::strchr(" +-/*%^=()", c) != nullptr;
  }

  void Next() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
      ++m_pos;
    if (m_pos >= m_text.size()) {
      m_kind = Kind::End;
      return;
    }
    const char c = m_text[m_pos];
    if (c != '\0' && std::strchr("+-*/^()", c) != nullptr) {
      m_kind = Kind::Operator;
      m_operator = c;
      ++m_pos;
      return;
    }
    const bool letter = std::isalpha(static_cast<unsigned char>(c));
    // "=", "%", ".", "$" and the like end the engine's reading.
    if (!letter && !std::isdigit(static_cast<unsigned char>(c))) {
      m_kind = Kind::Bad;
      return;
    }
    int end = m_pos;
    while (end < m_text.size() && !EndsToken(m_text[end])) ++end;
    const QByteArray token = m_text.mid(m_pos, end - m_pos);
    m_pos = end;
    bool ok = false;
    if (letter) {
      const QByteArray name = token.toLower();
      ok = true;
      if (name == "current") m_operand = m_variables.current;
      else if (name == "erv") m_operand = m_variables.erv;
      else if (name == "projerv" || name == "ervn") m_operand = m_variables.projerv;
      else ok = false;
    } else {
      m_operand = token.toDouble(&ok);
    }
    m_kind = ok ? Kind::Operand : Kind::Bad;
  }

  bool Is(char op) const { return m_kind == Kind::Operator && m_operator == op; }

  bool Sum(double* value) {
    if (!Product(value)) return false;
    while (Is('+') || Is('-')) {
      const char op = m_operator;
      Next();
      double right = 0;
      if (!Product(&right)) return false;
      *value = op == '+' ? *value + right : *value - right;
    }
    return true;
  }
  bool Product(double* value) {
    if (!Power(value)) return false;
    while (Is('*') || Is('/')) {
      const char op = m_operator;
      Next();
      double right = 0;
      if (!Power(&right)) return false;
      if (op == '*') *value *= right;
      else *value = right == 0.0 ? 0.0 : *value / right;
    }
    return true;
  }
  bool Power(double* value) {
    if (++m_depth > kMaxDepth) return false;
    bool ok = Unary(value);
    if (ok && Is('^')) {
      Next();
      double exponent = 0;
      ok = Power(&exponent);
      *value = exponent == 0.0 ? 1.0 : std::pow(*value, exponent);
    }
    --m_depth;
    return ok;
  }
  bool Unary(double* value) {
    const bool negative = Is('-');
    if (Is('+') || Is('-')) Next();
    if (Is('(')) {
      Next();
      if (!Sum(value) || !Is(')')) return false;
      Next();
    } else {
      if (m_kind != Kind::Operand) return false;
      *value = m_operand;
      Next();
    }
    if (negative) *value = -*value;
    return true;
  }

  QByteArray m_text;
  kelvo::TRentStepVariables m_variables;
  int m_pos = 0;
  Kind m_kind = Kind::End;
  char m_operator = 0;
  double m_operand = 0;  // the value of the current Operand token
  int m_depth = 0;
};

// The amount text as the engine evaluates it: commas dropped.
QByteArray EngineAmountText(const QString& text) {
  QByteArray s = text.toLatin1();
  s.replace(',', QByteArray());
  return s;
}

}  // namespace

namespace kelvo {

bool IsRentStepDate(const QString& text) {
  const QString s = StepDateText(text);
  if (s.isEmpty()) return true;
  static const QStringList kKeywords = {"led",   "rrd",          "relet",    "catchup",
                                        "break", "breakthrough", "breakdate"};
  if (kKeywords.contains(s, Qt::CaseInsensitive)) return true;
  return IsStepDateForm(s);
}

bool IsDateFieldText(const QString& text) {
  const QString s = EngineDateText(text);
  return s.isEmpty() || IsStepDateForm(s);
}

bool IsRentStepAmount(const QString& text) {
  double value = 0;
  return TAmountReader(EngineAmountText(text), TRentStepVariables{}).Whole(&value);
}

std::optional<double> RentStepAmountValue(const QString& text, const TRentStepVariables& variables) {
  double value = 0;
  if (!TAmountReader(EngineAmountText(text), variables).Whole(&value)) return std::nullopt;
  return value;
}

bool RentStepAmountCommasSeparateThousands(const QString& text) {
  if (!text.contains(QLatin1Char(','))) return true;
  // The numbers of the amount: the runs between blanks and the characters
  // that end the engine's tokens.
  QString number;
  for (int i = 0; i <= text.size(); ++i) {
    const QChar c = i < text.size() ? text[i] : QChar(u' ');
    if (c.isSpace() || QStringView(u"+-*/^%=()").contains(c)) {
      if (!CommasSeparateThousands(number)) return false;
      number.clear();
    } else {
      number += c;
    }
  }
  return true;
}

QString RentStepAmountProblem(const QString& text, const TRentStepVariables& variables) {
  const std::optional<double> value = RentStepAmountValue(text, variables);
  const QString quoted = QLatin1Char('\'') + text.trimmed() + QLatin1Char('\'');
  if (!value) return quoted + QStringLiteral(" is not a valid amount.");
  if (!RentStepAmountCommasSeparateThousands(text))
    return quoted +
           QStringLiteral(
               " is not a valid amount: a comma may only separate thousands, as in 12,500.50.");
  if (!std::isfinite(*value))
    return quoted + QStringLiteral(" is not a valid amount: its value is not a finite number.");
  return QString();
}

}  // namespace kelvo
