#include "KelvoOpt.h"

#include "FileUtil.h"
#include "IniFile.h"
#include "KelvoDLL.h"

TKelvoOptions::TKelvoOptions(const QString& configFolder, PDefaultsInterface* defaults) : m_defaults(defaults) {
  TIniFile remote(kelvo::IncludeTrailingDelimiter(configFolder) + "remote.ini");
  QString path = remote.ReadString(QStringLiteral("Settings"), QStringLiteral("Path"), configFolder);
  if (path.isEmpty()) path = configFolder;
  DataDir = kelvo::IncludeTrailingDelimiter(path);
  IniFileName = DataDir + "kt.ini";
}

bool TKelvoOptions::LoadOptions() {
  const TIniFile ini(IniFileName);
  m_unreadable = ini.Unreadable();
  SetTenantSortMethod(ini.ReadInteger("Valuer", "TenantSortMethod", 0));
  SetVATRate(ini.ReadFloat("Valuer", "VATRate", 17.5));
  SetOverrented(ini.ReadBool("Defaults", "Overrented", true));
  SetUpwardOnly(ini.ReadBool("Defaults", "UpwardOnly", true));
  SetVoidPeriod(ini.ReadInteger("Defaults", "VoidPeriod", 6));
  SetReviewFrequency(ini.ReadInteger("Defaults", "ReviewFrequency", 5));
  SetShowTenantNumbers(ini.ReadBool("ProjectView", "ShowTenantNumbers", false));
  SetMaxEqYieldIterations(ini.ReadInteger("Valuer", "MaxEqYieldIterations", 100));
  SetMaxEqYield(ini.ReadFloat("Valuer", "MaxEqYield", 200));
  SetCondenseIncome(ini.ReadInteger("Valuer", "CondenseIncome", 0));
  SetApportionCoreExcess(ini.ReadBool("Valuer", "ApportionCoreExcess", false));
  SetNewProjectedMethod(ini.ReadBool("Valuer", "NewProjectedMethod", false));
  SetMaxIRR(ini.ReadFloat("Valuer", "MaxIRR", 100));
  SetMinIRR(ini.ReadFloat("Valuer", "MinIRR", -49));
  SetMaxIRRIterations(ini.ReadInteger("Valuer", "MaxIRRIterations", 50));
  SetUpwardsOnlyRentalGrowth(ini.ReadBool("Valuer", "UpwardsOnlyRentalGrowth", true));
  DefaultTemplate = ini.ReadString("Templates", "Default", QString());
  MultiUser = ini.ReadBool("Network", "MultiUser", false);
  SingleInstance = ini.ReadBool("Run", "SingleInstance", true);
  ShowPISCESWarnings = ini.ReadBool("PISCES", "ShowWarnings", true);
  PISCESCompany = ini.ReadString("PISCES", "Company", QString());
  ReportHeader = ini.ReadString("Reports", "Header", QString());
  ReportFooter = ini.ReadString("Reports", "Footer", QString());
  ReportLogo = ini.ReadString("Reports", "Logo", QString());
  PropertySearch = ini.ReadBool("Professional", "PropertySearch", false);
  return !m_unreadable;
}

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
  return ini.UpdateFile();
}

#define KELVO_ENGINE_OPTION(Type, Name)                                        \
  Type TKelvoOptions::Get##Name() const { return m_defaults->Get##Name(); }    \
  void TKelvoOptions::Set##Name(Type value) { m_defaults->Set##Name(value); }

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
