/*
 * Finds the folder of "kt.ini", reads its rows into the public fields and the engine's options
 * object, and writes them back. LoadOptions sends number and switch rows through TOptionsReader,
 * which swaps an unusable value for the default and adds a sentence to m_problems; text rows come
 * straight from the ini object. Engine settings are not cached here: the accessors generated at
 * the end forward to m_defaults, so SaveOptions writes what the engine holds at that moment.
 * LoadOptions also sets m_unreadable, on which SaveOptions depends to refuse a write. The options
 * object passed to the constructor must be valid before either runs and must outlive this one.
 */
#include "KelvoOpt.h"

#include "FileUtil.h"
#include "IniFile.h"
#include "KelvoDLL.h"

TKelvoOptions::TKelvoOptions(const QString& configFolder, PDefaultsInterface* defaults) : m_defaults(defaults) {
  TIniFile remote(kelvo::IncludeTrailingDelimiter(configFolder) + "remote.ini");
  QString path = remote.ReadString(QStringLiteral("Settings"), QStringLiteral("Path"), configFolder);
  // A Path row that is present but empty counts as no row; otherwise the configuration folder
  // would be lost.
  if (path.isEmpty()) path = configFolder;
  DataDir = kelvo::IncludeTrailingDelimiter(path);
  IniFileName = DataDir + "kt.ini";
}

namespace {

// A figure as a message shows it: 100000, 17.5, -49 (whatever the locale).
QString Figure(double value) { return QString::number(value, 'g', 15); }

// Reads the number rows of "kt.ini": a value that is no number of the row's
// type, or lies outside its range, gives the default and a problem naming it.
class TOptionsReader {
 public:
  // Keeps a reference and a pointer, so both the ini object and the problem list must outlive the
  // reader; in LoadOptions the ini object is declared first for that reason.
  TOptionsReader(const TIniFile& ini, QStringList* problems) : m_ini(ini), m_problems(problems) {}

  double Float(const char* section, const char* key, double def, const TNumberRange& range) {
    return Number(section, key, def, &range, false);
  }
  // Without a range, whatever parses as an integer is accepted. Going through double loses
  // nothing, as a double holds every 32-bit integer exactly.
  int Integer(const char* section, const char* key, int def, const TNumberRange* range = nullptr) {
    return static_cast<int>(Number(section, key, def, range, true));
  }
  bool Bool(const char* section, const char* key, bool def) {
    // Spans the whole 32-bit range, so the range check rejects nothing and only text that does not
    // parse falls back. A row of 2 or -1 therefore reads as on, and a problem sentence gives the
    // default as 1 or 0.
    static constexpr TNumberRange kAnyInteger{-2147483648.0, 2147483647.0, false};
    return Integer(section, key, def ? 1 : 0, &kAnyInteger) != 0;  // any integer but 0 is on
  }

 private:
  // An absent row gives the default silently; only a row that exists can add a problem. For
  // example, VATRate=150 parses but lies outside 0 to 100, so a sentence is added and 17.5 is
  // returned, while VATRate=20 is returned as it stands.
  double Number(const char* section, const char* key, double def, const TNumberRange* range, bool integer) {
    if (!m_ini.ValueExists(section, key)) return def;
    const QString text = m_ini.ReadString(section, key, QString());
    int i = 0;
    double value = 0;
    const bool read = integer ? TIniFile::ParseInteger(text, &i) : TIniFile::ParseFloat(text, &value);
    // Widened so that one range check and one return serve both types. After a failed parse the
    // value is not used, because the fault leads to the default.
    if (integer) value = i;
    QString fault;
    if (!read)
      fault = integer ? QStringLiteral("is not a whole number") : QStringLiteral("is not a number");
    else if (range && !InRange(*range, value))
      fault = QStringLiteral("is outside its range ") + RangeText(*range);
    if (fault.isEmpty()) return value;
    // A long value is shown by its start.
    const QString shown = text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
    *m_problems << QStringLiteral("[%1] %2=%3 %4; the default %5 is used.")
                       .arg(QLatin1String(section), QLatin1String(key), shown, fault, Figure(def));
    return def;
  }

  const TIniFile& m_ini;
  QStringList* m_problems;
};

}  // namespace

bool TKelvoOptions::LoadOptions() {
  const TIniFile ini(IniFileName);
  m_unreadable = ini.Unreadable();
  m_unreadableReason = ini.UnreadableReason();
  // Cleared first, so that a second load does not repeat the problems of the one before.
  m_problems.clear();
  TOptionsReader read(ini, &m_problems);
  // No range is passed here or for CondenseIncome, so any integer that parses reaches the engine.
  SetTenantSortMethod(read.Integer("Valuer", "TenantSortMethod", 0));
  SetVATRate(read.Float("Valuer", "VATRate", 17.5, kVATRateRange));
  SetOverrented(read.Bool("Defaults", "Overrented", true));
  SetUpwardOnly(read.Bool("Defaults", "UpwardOnly", true));
  SetVoidPeriod(read.Integer("Defaults", "VoidPeriod", 6, &kVoidPeriodRange));
  SetReviewFrequency(read.Integer("Defaults", "ReviewFrequency", 5, &kReviewFrequencyRange));
  SetShowTenantNumbers(read.Bool("ProjectView", "ShowTenantNumbers", false));
  SetMaxEqYieldIterations(read.Integer("Valuer", "MaxEqYieldIterations", 100, &kIterationsRange));
  SetMaxEqYield(read.Float("Valuer", "MaxEqYield", 200, kMaxEqYieldRange));
  SetCondenseIncome(read.Integer("Valuer", "CondenseIncome", 0));
  SetApportionCoreExcess(read.Bool("Valuer", "ApportionCoreExcess", false));
  SetNewProjectedMethod(read.Bool("Valuer", "NewProjectedMethod", false));
  SetMaxIRR(read.Float("Valuer", "MaxIRR", 100, kIRRRange));
  SetMinIRR(read.Float("Valuer", "MinIRR", -49, kIRRRange));
  SetMaxIRRIterations(read.Integer("Valuer", "MaxIRRIterations", 50, &kIterationsRange));
  SetUpwardsOnlyRentalGrowth(read.Bool("Valuer", "UpwardsOnlyRentalGrowth", true));
  DefaultTemplate = ini.ReadString("Templates", "Default", QString());
  MultiUser = read.Bool("Network", "MultiUser", false);
  SingleInstance = read.Bool("Run", "SingleInstance", true);
  ShowPISCESWarnings = read.Bool("PISCES", "ShowWarnings", true);
  PISCESCompany = ini.ReadString("PISCES", "Company", QString());
  ReportHeader = ini.ReadString("Reports", "Header", QString());
  ReportFooter = ini.ReadString("Reports", "Footer", QString());
  ReportLogo = ini.ReadString("Reports", "Logo", QString());
  PropertySearch = read.Bool("Professional", "PropertySearch", false);
  // Rows that fell back to their defaults do not make this false; they are found only in
  // m_problems.
  return !m_unreadable;
}

// Section and key names must match those in LoadOptions letter for letter, or a saved value would
// not be found at the next load. A new option needs a row in both.
bool TKelvoOptions::SaveOptions() const {
  if (m_unreadable) return false;
  TIniFile ini(IniFileName);
  ini.WriteInteger("Valuer", "TenantSortMethod", GetTenantSortMethod());
  ini.WriteFloat("Valuer", "VATRate", GetVATRate());
  ini.WriteBool("Defaults", "Overrented", GetOverrented());
  ini.WriteBool("Defaults", "UpwardOnly", GetUpwardOnly());
  ini.WriteInteger("Defaults", "VoidPeriod", GetVoidPeriod());
  ini.WriteInteger("Defaults", "ReviewFrequency", GetReviewFrequency());
  ini.WriteBool("ProjectView", "ShowTenantNumbers", GetShowTenantNumbers());
  ini.WriteInteger("Valuer", "MaxEqYieldIterations", GetMaxEqYieldIterations());
  ini.WriteFloat("Valuer", "MaxEqYield", GetMaxEqYield());
  ini.WriteInteger("Valuer", "CondenseIncome", GetCondenseIncome());
  ini.WriteBool("Valuer", "ApportionCoreExcess", GetApportionCoreExcess());
  ini.WriteBool("Valuer", "NewProjectedMethod", GetNewProjectedMethod());
  ini.WriteFloat("Valuer", "MaxIRR", GetMaxIRR());
  ini.WriteFloat("Valuer", "MinIRR", GetMinIRR());
  ini.WriteInteger("Valuer", "MaxIRRIterations", GetMaxIRRIterations());
  ini.WriteBool("Valuer", "UpwardsOnlyRentalGrowth", GetUpwardsOnlyRentalGrowth());
  ini.WriteString("Templates", "Default", DefaultTemplate);
  ini.WriteBool("Network", "MultiUser", MultiUser);
  ini.WriteBool("Run", "SingleInstance", SingleInstance);
  ini.WriteBool("PISCES", "ShowWarnings", ShowPISCESWarnings);
  ini.WriteString("PISCES", "Company", PISCESCompany);
  ini.WriteString("Reports", "Header", ReportHeader);
  ini.WriteString("Reports", "Footer", ReportFooter);
  ini.WriteString("Reports", "Logo", ReportLogo);
  ini.WriteBool("Professional", "PropertySearch", PropertySearch);
  // The result is that of UpdateFile alone; the single row writes above are not checked.
  return ini.UpdateFile();
}

// Defines one getter and setter pair by pasting Name after Get and Set: (double, VATRate) gives
// GetVATRate and SetVATRate, each calling the same-named method of m_defaults. The bodies are
// complete, so the uses below take no semicolon.
#define KELVO_ENGINE_OPTION(Type, Name)                                        \
  Type TKelvoOptions::Get##Name() const { return m_defaults->Get##Name(); }    \
  void TKelvoOptions::Set##Name(Type value) { m_defaults->Set##Name(value); }

// Each type must agree with the declaration in the class, or the definition does not compile. The
// setters check no range; that happens only while LoadOptions reads the file.
KELVO_ENGINE_OPTION(int, TenantSortMethod)
KELVO_ENGINE_OPTION(double, VATRate)
KELVO_ENGINE_OPTION(bool, Overrented)
KELVO_ENGINE_OPTION(bool, UpwardOnly)
KELVO_ENGINE_OPTION(int, VoidPeriod)
KELVO_ENGINE_OPTION(int, ReviewFrequency)
KELVO_ENGINE_OPTION(bool, ShowTenantNumbers)
KELVO_ENGINE_OPTION(int, MaxEqYieldIterations)
KELVO_ENGINE_OPTION(double, MaxEqYield)
KELVO_ENGINE_OPTION(int, CondenseIncome)
KELVO_ENGINE_OPTION(bool, ApportionCoreExcess)
KELVO_ENGINE_OPTION(bool, NewProjectedMethod)
KELVO_ENGINE_OPTION(double, MaxIRR)
KELVO_ENGINE_OPTION(double, MinIRR)
KELVO_ENGINE_OPTION(int, MaxIRRIterations)
KELVO_ENGINE_OPTION(bool, UpwardsOnlyRentalGrowth)

#undef KELVO_ENGINE_OPTION
