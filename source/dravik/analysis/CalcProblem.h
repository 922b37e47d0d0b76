// The calculation-problem message of the analysis windows, and a guard that
// runs an engine step and turns its calculation error into that message.
//
// The engine raises a std::exception when a figure cannot be computed (a
// rate of -100% or below in a valuation factor, for example). A window that
// calls the engine runs the call through GuardCalculation: on an error the
// user sees "Kelvo Tessivar encountered a calculation problem (<reason>)."
// and the window keeps what it showed before; stored records are untouched.

#ifndef DRAVIK_ANALYSIS_CALCPROBLEM_H
#define DRAVIK_ANALYSIS_CALCPROBLEM_H

#include <QString>
#include <exception>
#include <utility>


// Shows the calculation-problem error box with `reason`.
void ShowCalculationProblem(const QString& reason);

// Runs `step`; true when it finished, false (after the message) when it
// raised a std::exception.
template <typename Step>
bool GuardCalculation(Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const std::exception& e) {
    ShowCalculationProblem(QString::fromLocal8Bit(e.what()));
    return false;
  }
}

// A percentage rounded to 3 decimals, as the goal-seek fields show it.
double RoundPercent(double value);

#endif  // DRAVIK_ANALYSIS_CALCPROBLEM_H
