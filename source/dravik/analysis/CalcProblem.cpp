/*
 * Words calculation errors for the user and rounds percentages by formatting them and reading the
 * text back.
 */
#include "CalcProblem.h"

#include <QApplication>
#include <cmath>

#include "NumberFormat.h"
#include "Prompter.h"

void ShowCalculationProblem(const QString& reason) {
  Prompt().Message(MsgKind::Error, QApplication::applicationName(),
                   "Kelvo Tessivar encountered a calculation problem (" + reason + ").");
}

double RoundPercent(double value) {
  // Infinity and NaN are returned unformatted.
  if (!std::isfinite(value)) return value;
  return kelvo::ParseNumber(kelvo::FormatNumber(value, QStringLiteral("0.000"))).value_or(value);
}
