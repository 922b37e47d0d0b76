// The two steps every output of a valuation takes first: the check in
// dialog mode (each finding asks Ignore, Ignore All or Cancel) and the
// calculate step (engine, DCF, report data). The analysis windows (goal
// seeks, workbook, charts, sensitivity table) and the main window's report
// actions share them, so all outputs check and calculate alike.

#ifndef DRAVIK_OUTPUT_OUTPUTSTEPS_H
#define DRAVIK_OUTPUT_OUTPUTSTEPS_H

class TKelvo;
class TKelvoValidate;

// The checker every output uses: the main window sets its own (which keeps
// the user's "Ignore All" choices for the session) and clears it (null)
// before it goes. Not thread-safe: the GUI thread only.
void SetOutputValidator(TKelvoValidate* validator);
TKelvoValidate* OutputValidator();

// True when the output may go ahead; false when a warning was cancelled.
// Uses the checker set above (a checker of its own without one).
bool ValidateForOutput(TKelvo& valuation);

// Calculates the valuation and refills the report data module; on an
// engine error, a refused DCF included, shows the calculation-problem
// message with the reason and answers false, leaving the document as it was.
bool CalculateForOutput(TKelvo& valuation);

#endif  // DRAVIK_OUTPUT_OUTPUTSTEPS_H
