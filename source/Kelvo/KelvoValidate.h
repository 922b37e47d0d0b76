// TKelvoValidate: the checks run over a valuation before any output is made
// from it (reports, charts, workbook, e-mail, sensitivity, goal seeks).
//
// Dialog mode asks the user about every finding through the answer callback
// (continue, ignore the rest of this run, or stop). Report mode asks nothing:
// every finding becomes two lines of "check.htm" in the temporary folder (the
// message, then "<br>", CR LF endings, Windows-1252), written at the end of
// the run through the safe-save module. Record names inside a message are
// HTML-escaped, so a name from an imported file cannot inject markup.
//
// Every date field of every record (the property's, each lease's, tenant's
// and cost's) is checked for a stored value that is no real date
// (31/02/2025, month 13, -1): the engine would take it as another date or as
// none without a word.
//
// A rent step's amount whose value is no finite number with the tenant's
// figures (10^400, current^-1 with no current rent) is no warning but a
// refusal: the output would print blank values and a made-up yield. Report
// mode lists it as any finding; dialog mode tells it through `refuse` and
// stops, whatever was answered before.
//
// A rent step's amount with a comma that separates no thousands
// ("1.000,50", which the engine values as 1.00050) is a finding.
//
// A tenant's area row whose area, rate or ERV is stored as no finite number
// (inf, nan) is a refusal as above.
//
// A valuation without cap types gains one named "Single Type", and tenants
// linked to none are linked to it; this happens in both modes.
// Not thread-safe; one run at a time.

#ifndef KELVO_KELVOVALIDATE_H
#define KELVO_KELVOVALIDATE_H

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class PDataSet;
class TKelvo;

enum class WarnAnswer { Ignore, IgnoreAll, Cancel };

class TKelvoValidate final {
 public:
  // `ask` shows one finding (HTML with <B> tags) in dialog mode.
  using AskFunction = std::function<WarnAnswer(const QString& message)>;
  // `refuse` tells one finding that stops the output (HTML as above); none:
  // such a finding is shown through `ask`, and stops whatever it answers.
  using RefuseFunction = std::function<void(const QString& message)>;
  explicit TKelvoValidate(AskFunction ask, RefuseFunction refuse = {})
      : m_ask(std::move(ask)), m_refuse(std::move(refuse)) {}

  // True when the output may go ahead (always true in report mode). In
  // report mode `tempDir` (with trailing '/') receives "check.htm"; a file
  // that cannot be written throws std::runtime_error naming it.
  bool Validate(TKelvo& kelvo, bool reportMode, const QString& tempDir = QString());

  int FindingCount() const { return m_findingCount; }
  QString ReportFileName() const { return m_reportFileName; }
  // The findings of the last run, in order.
  const QStringList& Findings() const { return m_findings; }
  // The report page of the last run as "check.htm" holds it: each finding,
  // then the line "<br>".
  QString ReportPage() const;

 private:
  bool Warn(const QString& message);  // false: stop
  // A finding no answer lets pass: false in dialog mode (after telling it).
  bool Refuse(const QString& message);
  bool CheckProperty(TKelvo& kelvo);
  bool CheckLeases(TKelvo& kelvo);
  bool CheckCaptypes(TKelvo& kelvo);
  bool CheckTenants(TKelvo& kelvo);
  bool CheckCosts(TKelvo& kelvo);
  // The current record's date fields (name, how a message calls it) whose
  // stored integer is no real date: one finding each, naming `record`, the
  // field and the integer as stored.
  struct DateField {
    const char* name;
    QString caption;
  };
  bool CheckStoredDates(PDataSet* table, const QString& record, const std::vector<DateField>& fields);
  // The current tenant's rent steps whose date text the engine cannot read
  // (neither a keyword nor a real date: it would take them as no date).
  bool CheckRentStepDates(PDataSet* tenants, const QString& tenant);
  // The current tenant's rent steps whose amount is no finite number with
  // its current rent and geared ERV: a refusal each; and those with a comma
  // that separates no thousands (the engine drops it): a finding each.
  bool CheckRentStepAmounts(PDataSet* tenants, const QString& tenant);
  // The current tenant's area rows whose area, rate or ERV is stored as no
  // finite number: a refusal each.
  bool CheckAreaFigures(PDataSet* tenants, const QString& tenant);
  // The current tenant's ActionName1..5 that name no capitalisation type of
  // the valuation (the engine would value its share of the rent at
  // nothing): one finding each.
  bool CheckTenantCaptypes(TKelvo& kelvo, const QString& tenant);

  AskFunction m_ask;
  RefuseFunction m_refuse;
  bool m_ignoreAll = false;
  bool m_reportMode = false;
  int m_findingCount = 0;
  int m_valuationDate = 0;  // yyyymmdd of the property; 0 when unset
  QString m_reportFileName;
  QStringList m_findings;
};

#endif  // KELVO_KELVOVALIDATE_H
