// TKelvoDataModule: the report data of the valuation calculated last, as 17
// in-memory tables that report templates, charts, the workbook and the
// tenant schedules read by name.
//
// FillReportData refills every table but SystemOptions from a valuation on
// which Calculate and CalculateDCF have run; FillSystemOptions and
// FillReportHeaderFooter follow it. Areas is a detail of Tenants: moving the
// Tenants cursor re-filters Areas to that tenant's rows and moves Areas to
// its first row. Text fields that hold record names are as long as the
// engine's own fields, so names reach reports whole. Engine errors propagate.
// One module per process (KelvoDataModule()); UI thread only.

#ifndef KELVO_REPORT_KELVODAT_H
#define KELVO_REPORT_KELVODAT_H

#include <QString>

#include "MemTable.h"
#include "ReportSources.h"

class TKelvo;
class TKelvoOptions;
class PCashflowInterface;
class PCapitalInterface;
class PAgeProfileInterface;

class TKelvoDataModule final {
 public:
  TKelvoDataModule();
  TKelvoDataModule(const TKelvoDataModule&) = delete;
  TKelvoDataModule& operator=(const TKelvoDataModule&) = delete;

  void FillReportData(TKelvo& kelvo);
  void FillSystemOptions(const TKelvoOptions& options);
  // The same from plain values: the tenant sort method and the logo option.
  void FillSystemOptions(int tenantSortMethod, const QString& reportLogo);
  void FillReportHeaderFooter(const QString& header, const QString& footer);
  void FillReportHeaderFooter(const TKelvoOptions& options);

  // The report data sources ("PropertySource", "TenantsSource", ...).
  const TReportSources& Sources() const { return m_sources; }

  TMemTable PropertyT, Valuation, Income, PurchCosts, CapitalExpenditure, CapitalReceipts,
      MainIncome, CapTypes, Cashflow, GrowthRates, DCF, Tenants, Areas, Totals, AgeProfile,
      AgeProfileBreaks, SystemOptions;

 private:
  void FillProperty(TKelvo& kelvo);
  void FillTenants(TKelvo& kelvo);
  void FillCapTypes(TKelvo& kelvo);
  void FillCapitalList(PCapitalInterface* list, TMemTable& table);
  void FillPurchCosts(TKelvo& kelvo);
  void FillMainIncome(TKelvo& kelvo);
  void FillIncome(TKelvo& kelvo);
  void AddIncomeRows(PCashflowInterface* list, const QString& name);
  void FillCashflow(TKelvo& kelvo);
  void FillValuation(TKelvo& kelvo);
  void FillAgeProfile(PAgeProfileInterface* profile, TMemTable& table);
  void FillDCF(TKelvo& kelvo);
  void FillGrowthRates(TKelvo& kelvo);

  TReportSources m_sources;
};

// The process's report data module, made on first use.
TKelvoDataModule& KelvoDataModule();

#endif  // KELVO_REPORT_KELVODAT_H
