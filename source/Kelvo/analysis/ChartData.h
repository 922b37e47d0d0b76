// The data sets charts draw from. A chart series names a data set and two of
// its fields (labels, values); an IChartData answers those names. The
// program's provider, TReportChartData, serves the report data module's
// tables, which the calculate step fills before a chart is shown.

#ifndef KELVO_ANALYSIS_CHARTDATA_H
#define KELVO_ANALYSIS_CHARTDATA_H

#include <QString>
#include <QStringList>
#include <QVariant>
#include <map>
#include <vector>

#include "Chart.h"

class TKelvoDataModule;
class TMemTable;

class IChartData {
 public:
  virtual ~IChartData() = default;
  virtual QString ModuleName() const = 0;
  virtual QStringList DataSets() const = 0;
  // The fields of `dataSet` in order; empty for an unknown data set.
  virtual QStringList Fields(const QString& dataSet) const = 0;
  virtual bool IsTextField(const QString& dataSet, const QString& field) const = 0;
  // Fills the series' points from its source: one point per row, its label
  // the labels field as text, its value the values field. A series whose
  // data set or values field is unknown is left without points (false).
  virtual bool Fill(kchart::TSeries& series) const = 0;

  // Fills every series of `chart`.
  void FillChart(kchart::TChart& chart) const {
    for (kchart::TSeries& s : chart.series) Fill(s);
  }
};

// In-memory data sets: each a list of fields and rows of values (a QString
// or a double per field).
class TTableChartData : public IChartData {
 public:
  struct Table {
    QStringList fields;
    std::vector<bool> text;  // per field
    std::vector<std::vector<QVariant>> rows;
  };
  explicit TTableChartData(QString moduleName) : m_module(std::move(moduleName)) {}

  QString ModuleName() const override { return m_module; }
  QStringList DataSets() const override;
  QStringList Fields(const QString& dataSet) const override;
  bool IsTextField(const QString& dataSet, const QString& field) const override;
  bool Fill(kchart::TSeries& series) const override;

  Table& Add(const QString& name, const QStringList& fields, const std::vector<bool>& text);

 private:
  QString m_module;
  std::vector<std::pair<QString, Table>> m_tables;  // in the order added
};

// The report data module's tables as chart data sets, by table name
// ("Cashflow", "CapTypes", "Tenants", "AgeProfile", ...), under the module
// name "KelvoDataModule". A series reads the table's visible rows as they
// are when it is filled (Areas: the current tenant's). Text and memo
// fields are the text fields; a date labels its point as "dd/mm/yyyy".
class TReportChartData final : public IChartData {
 public:
  explicit TReportChartData(const TKelvoDataModule& module) : m_module(module) {}

  QString ModuleName() const override { return QStringLiteral("KelvoDataModule"); }
  QStringList DataSets() const override;
  QStringList Fields(const QString& dataSet) const override;
  bool IsTextField(const QString& dataSet, const QString& field) const override;
  bool Fill(kchart::TSeries& series) const override;

 private:
  const TMemTable* Table(const QString& dataSet) const;
  const TKelvoDataModule& m_module;
};

#endif  // KELVO_ANALYSIS_CHARTDATA_H
