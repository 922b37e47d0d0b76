// TKelvoOptions: the program options of "kt.ini".
//
// The options folder comes from "remote.ini" ([Settings] Path) in the shared
// configuration folder, else that folder itself. Program-level options live in
// the public fields; the sixteen valuation settings live only in the engine's
// process-wide options object (PDefaultsInterface), reached through the
// accessors below, so a value set here is the value every engine object uses
// at its next calculation, open valuations included.
//
// "kt.ini" rows are read and written in one fixed order, giving the sections
// Valuer, Defaults, ProjectView, Templates, Network, Run, PISCES, Reports,
// Professional (then "Recent File List", written by the main window).
// A missing file or value gives the default; write failures are not reported
// to the user (SaveOptions returns them for callers that care).

#ifndef KELVO_KELVOOPT_H
#define KELVO_KELVOOPT_H

#include <QString>

class PDefaultsInterface;

class TKelvoOptions final {
 public:
  // Resolves DataDir and IniFileName; reads nothing else. `defaults` is the
  // engine's options object (not owned).
  TKelvoOptions(const QString& configFolder, PDefaultsInterface* defaults);

  // Reads every row of "kt.ini"; engine rows go at once into the engine. A
  // file that exists but cannot be read gives the defaults, and false.
  bool LoadOptions();
  // Writes every row, changed or not; false when the file could not be
  // written. Never writes a file that LoadOptions could not read: the rows
  // held are then the defaults, not the user's.
  bool SaveOptions() const;

  QString DataDir;      // options folder, with a trailing '/'
  QString IniFileName;  // DataDir + "kt.ini"
  QString DefaultTemplate;
  QString ReportHeader;
  QString ReportFooter;
  QString ReportLogo;
  bool MultiUser = false;
  bool ShowPISCESWarnings = true;
  QString PISCESCompany;
  bool SingleInstance = true;
  bool PropertySearch = false;

  // The engine settings (forwarded to the engine's options object).
  int GetTenantSortMethod() const;
  void SetTenantSortMethod(int value);
  double GetVATRate() const;  // percent
  void SetVATRate(double value);
  bool GetOverrented() const;
  void SetOverrented(bool value);
  bool GetUpwardOnly() const;
  void SetUpwardOnly(bool value);
  int GetVoidPeriod() const;  // months
  void SetVoidPeriod(int value);
  int GetReviewFrequency() const;  // years
  void SetReviewFrequency(int value);
  bool GetShowTenantNumbers() const;
  void SetShowTenantNumbers(bool value);
  int GetMaxEqYieldIterations() const;
  void SetMaxEqYieldIterations(int value);
  double GetMaxEqYield() const;  // percent
  void SetMaxEqYield(double value);
  int GetCondenseIncome() const;
  void SetCondenseIncome(int value);
  bool GetApportionCoreExcess() const;
  void SetApportionCoreExcess(bool value);
  bool GetNewProjectedMethod() const;
  void SetNewProjectedMethod(bool value);
  double GetMaxIRR() const;  // percent
  void SetMaxIRR(double value);
  double GetMinIRR() const;  // percent
  void SetMinIRR(double value);
  int GetMaxIRRIterations() const;
  void SetMaxIRRIterations(int value);
  bool GetUpwardsOnlyRentalGrowth() const;
  void SetUpwardsOnlyRentalGrowth(bool value);

 private:
  bool m_unreadable = false;  // LoadOptions found "kt.ini" but could not read it
  PDefaultsInterface* m_defaults;  // the engine's options object; not owned
};

#endif  // KELVO_KELVOOPT_H
