#include "OutputSteps.h"

#include <QString>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "CalcProblem.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "KelvoOpt.h"
#include "KelvoValidate.h"
#include "OutputSupport.h"
#include "StartupDat.h"
#include "ValidateMsgFrm.h"

namespace {
TKelvoValidate* g_outputValidator = nullptr;
}  // namespace

void SetOutputValidator(TKelvoValidate* validator) { g_outputValidator = validator; }
TKelvoValidate* OutputValidator() { return g_outputValidator; }

bool ValidateForOutput(TKelvo& valuation) {
  if (g_outputValidator) return g_outputValidator->Validate(valuation, false);
  TKelvoValidate validator(&TValidateMsgForm::Ask, &TValidateMsgForm::Refuse);
  return validator.Validate(valuation, false);
}

bool CalculateForOutput(TKelvo& valuation) {
  std::optional<TWaitCursor> wait(std::in_place);
  try {
    valuation.Calculate();
    valuation.RequireDCF();  // a refused DCF stops the output with its reason
    // Values that are no numbers, or beyond the figures the outputs show,
    // would print blank, as "#"s or as noise digits and give a made-up
    // yield; Check names the rent steps that give some, this catches the rest.
    valuation.RequireShownFigures(true);
    TKelvoDataModule& data = KelvoDataModule();
    data.FillReportData(valuation);
    if (StartupData) {
      data.FillSystemOptions(*StartupData->Options);
      data.FillReportHeaderFooter(*StartupData->Options);
    } else {
      data.FillSystemOptions(0, QString());
      data.FillReportHeaderFooter(QString(), QString());
    }
    return true;
  } catch (const std::exception& e) {
    wait.reset();
    ShowCalculationProblem(QString::fromLocal8Bit(e.what()));
    return false;
  }
}
