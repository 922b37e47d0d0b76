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
// to the user (SaveOptions returns them for callers that care). A number row
// whose value is no number of its type, or lies outside the range below (the
// range the System Options dialog takes), also gives the default, and
// SettingProblems() names it (file, section, key, value, range) for the
// start-up to say; the file keeps the value until the options are saved.
// A file larger than TIniFile::kMaxFileBytes is not read (LoadOptions
// answers false) and so never written.

#ifndef KELVO_KELVOOPT_H
#define KELVO_KELVOOPT_H

#include <QString>
#include <QStringList>

#include "FigureRanges.h"

class PDefaultsInterface;

// The values a number setting takes, both ends included (and
// kReviewFrequencyRange of FigureRanges.h).
inline constexpr TNumberRange kVATRateRange{0, 100, true};
inline constexpr TNumberRange kVoidPeriodRange{0, 1200, false};     // months
inline constexpr TNumberRange kIterationsRange{1, 100000, false};   // MaxEqYieldIterations, MaxIRRIterations
inline constexpr TNumberRange kMaxEqYieldRange{0, 100000, true};
inline constexpr TNumberRange kIRRRange{-100, 100000, true};        // MaxIRR, MinIRR

class TKelvoOptions final {
 public:
  // Resolves DataDir and IniFileName; reads nothing else. `defaults` is the
  // engine's options object (not owned).
  TKelvoOptions(const QString& configFolder, PDefaultsInterface* defaults);

  // Reads every row of "kt.ini"; engine rows go at once into the engine. A
  // file that exists but cannot be read (or is too large to be an options
  // file) gives the defaults, and false.
  bool LoadOptions();
  // Why the last LoadOptions could not read the file, in a sentence; empty
  // when it could.
  QString UnreadableReason() const { return m_unreadableReason; }
  // The rows of the last LoadOptions whose value could not be used, one
  // sentence each: "[Valuer] MaxEqYield=1e308 is outside its range 0% to
  // 100,000%; the default 200 is used."
  const QStringList& SettingProblems() const { return m_problems; }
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
  QString m_unreadableReason;
  QStringList m_problems;
  PDefaultsInterface* m_defaults;  // the engine's options object; not owned
};

#endif  // KELVO_KELVOOPT_H
