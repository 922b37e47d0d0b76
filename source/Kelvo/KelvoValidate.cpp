/*
 * Walks the records of one valuation and turns each doubtful value into an HTML message, which the
 * user is asked about or which goes into a report page. Validate resets the run's state and chains
 * the table checks; each of them reports through Warn or Refuse, and a false from either goes
 * straight up and skips whatever is left. CheckProperty has to come first, because it sets
 * m_valuationDate, which the lease and tenant checks compare with. CheckCaptypes has to come
 * before CheckTenants, because it may add a capitalisation type and link tenants to it. The checks
 * read the current record of a table and leave its cursor where their walk ended.
 */
#include "KelvoValidate.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "FileUtil.h"
#include "Kelvo.h"
#include "RentStepText.h"

namespace {

QString Text(PDataSet* t, const char* name) { return TKelvo::FieldAsString(t->FieldByName(name)); }
// The numeric readers use the result of FieldByName at once, so the name has to be one the table
// has.
int Date(PDataSet* t, const char* name) { return t->FieldByName(name)->AsDate(); }
double Float(PDataSet* t, const char* name) { return t->FieldByName(name)->AsFloat(); }
int Int(PDataSet* t, const char* name) { return t->FieldByName(name)->AsInteger(); }

// The area rows a Tenant record holds.
constexpr int kAreaRows = 30;

// The head rent steps a Lease record holds (the editor shows the first 11).
constexpr int kHeadRentSteps = 15;
// Spelled out because DateField keeps only a pointer: a name put together with std::to_string
// would be gone before CheckStoredDates reads it.
const char* const kHeadDateFields[kHeadRentSteps] = {
    "HeadDate1",  "HeadDate2",  "HeadDate3",  "HeadDate4",  "HeadDate5",
    "HeadDate6",  "HeadDate7",  "HeadDate8",  "HeadDate9",  "HeadDate10",
    "HeadDate11", "HeadDate12", "HeadDate13", "HeadDate14", "HeadDate15"};

// A record name placed between <B> and </B>.
QString Bold(const QString& name) {
  // The name is escaped before the tags go on; the other way round would escape the tags as well.
  return QStringLiteral("<B>") + name.toHtmlEscaped() + QStringLiteral("</B>");
}

// True when at least one of the fields base1 to base<count> holds text: AnyText(l, "HeadRent", 11)
// reads HeadRent1, HeadRent2 and so on, and stops at the first that is not empty.
bool AnyText(PDataSet* t, const char* base, int count) {
  for (int i = 1; i <= count; ++i)
    if (!Text(t, (base + std::to_string(i)).c_str()).isEmpty()) return true;
  return false;
}

}  // namespace

bool TKelvoValidate::Validate(TKelvo& kelvo, bool reportMode, const QString& tempDir) {
  // The object can be used for several runs, so an "ignore all" answer and the findings of the run
  // before must not carry over.
  m_ignoreAll = false;
  m_reportMode = reportMode;
  m_findingCount = 0;
  m_findings.clear();
  m_valuationDate = 0;
  if (reportMode) m_reportFileName = tempDir + QStringLiteral("check.htm");

  // The && stops at the first check that returns false, so a cancelled run leaves the later tables
  // unread. In report mode Warn and Refuse return true, and all five checks run to their end.
  const bool go = CheckProperty(kelvo) && CheckLeases(kelvo) && CheckCaptypes(kelvo) &&
                  CheckTenants(kelvo) && CheckCosts(kelvo);
  if (!reportMode) return go;

  // Reached with no findings too, so that a page from an earlier run is not left standing as the
  // result of this one.
  if (!kelvo::WriteFileAtomically(m_reportFileName, ToEngineText(ReportPage())))
    throw std::runtime_error("Unable to write \"" + m_reportFileName.toStdString() + "\"");
  return true;
}

QString TKelvoValidate::ReportPage() const {
  QString page;
  for (const QString& f : m_findings) page += f + QStringLiteral("\r\n<br>\r\n");
  return page;
}

// The finding is counted and stored before anyone is asked, so FindingCount and Findings include
// the ones the user ignored. After IgnoreAll, later findings are still recorded but no longer
// shown. With no ask callback, dialog mode stops at the first finding.
bool TKelvoValidate::Warn(const QString& message) {
  ++m_findingCount;
  m_findings << message;
  if (m_reportMode || m_ignoreAll) return true;
  switch (m_ask ? m_ask(message) : WarnAnswer::Cancel) {
    case WarnAnswer::Ignore:
      return true;
    case WarnAnswer::IgnoreAll:
      m_ignoreAll = true;
      return true;
    case WarnAnswer::Cancel:
      break;
  }
  return false;
}

// Does not look at m_ignoreAll, so an earlier "ignore all" cannot let a refusal pass. Where m_ask
// stands in for m_refuse its answer is dropped, and with neither callback the run still stops.
bool TKelvoValidate::Refuse(const QString& message) {
  ++m_findingCount;
  m_findings << message;
  if (m_reportMode) return true;
  if (m_refuse)
    m_refuse(message);
  else if (m_ask)
    m_ask(message);
  return false;
}

bool TKelvoValidate::CheckProperty(TKelvo& kelvo) {
  PDataSet* p = kelvo.PropertyTable();
  // When the user goes on from here, m_valuationDate stays 0, and the tenant tests for a positive
  // date before the valuation date find nothing.
  if (p->RecordCount() == 0) return Warn(QStringLiteral("No property."));
  p->First();
  m_valuationDate = Date(p, "ValuationDate");
  if (m_valuationDate == 0 && !Warn(QStringLiteral("Valuation date not specified."))) return false;
  const QString name = Text(p, "Name");
  return CheckStoredDates(p, name.isEmpty() ? QStringLiteral("The property") : QStringLiteral("Property ") + Bold(name),
                          {{"ValuationDate", QStringLiteral("valuation date")},
                           {"ProjectedDate", QStringLiteral("projected valuation date")}});
}

bool TKelvoValidate::CheckStoredDates(PDataSet* t, const QString& record, const std::vector<DateField>& fields) {
  for (const DateField& f : fields) {
    // The integer as stored: AsDate would widen a month form first.
    const int stored = Int(t, f.name);
    if (TKelvo::IsRealPDate(stored)) continue;
    // arg() works on the literal alone, before the parts are joined, so a record name that holds
    // "%1" is not taken for a place marker. The other messages are built the same way.
    if (!Warn(record + QStringLiteral(": the ") + f.caption + QStringLiteral(" is stored as %1, which is not a real date.").arg(stored)))
      return false;
  }
  return true;
}

bool TKelvoValidate::CheckCosts(TKelvo& kelvo) {
  PDataSet* c = kelvo.CostTable();
  // No costs is a normal valuation and gives no finding, unlike no property or no tenants.
  if (c->RecordCount() == 0) return true;
  for (c->First(); !c->Eof(); c->Next()) {
    if (!CheckStoredDates(c, QStringLiteral("Cost ") + Bold(Text(c, "Name")),
                          {{"StartDate", QStringLiteral("start date")}, {"EndDate", QStringLiteral("end date")}}))
      return false;
  }
  return true;
}

bool TKelvoValidate::CheckLeases(TKelvo& kelvo) {
  PDataSet* l = kelvo.LeaseTable();
  if (l->RecordCount() == 0) return true;
  for (l->First(); !l->Eof(); l->Next()) {
    const QString lease = QStringLiteral("Lease ") + Bold(Text(l, "Name"));
    // Dates are checked on every lease, whatever its tenure.
    std::vector<DateField> dates = {{"StartDate", QStringLiteral("start date")},
                                    {"ExpiryDate", QStringLiteral("expiry date")},
                                    {"NextReview", QStringLiteral("review date")}};
    for (int k = 1; k <= kHeadRentSteps; ++k)
      dates.push_back({kHeadDateFields[k - 1], QStringLiteral("date of head rent step %1").arg(k)});
    if (!CheckStoredDates(l, lease, dates)) return false;
    // The expiry and rent tests below are for leases of tenure 1 only; this has to stay after the
    // date check, which covers the others too.
    if (Int(l, "Tenure") != 1) continue;
    // Dates are yyyymmdd integers and compare as numbers: with a valuation date of 20250101, an
    // expiry of 20241231 is a finding. The test for 0 is needed when the valuation date is 0 as
    // well, since 0 < 0 is false.
    if (Date(l, "ExpiryDate") < m_valuationDate || Date(l, "ExpiryDate") == 0)
      if (!Warn(lease + QStringLiteral(" has invalid lease expiry date."))) return false;
    // Type 0 needs a FixedRate, types 1 to 3 need text in one of HeadRent1 to HeadRent11, and
    // another type is not checked.
    const int type = Int(l, "HeadRentType");
    if (type == 0 && Float(l, "FixedRate") == 0) {
      if (!Warn(lease + QStringLiteral(" has annual equity of 0%."))) return false;
    } else if (type >= 1 && type <= 3 && !AnyText(l, "HeadRent", 11)) {
      if (!Warn(lease + QStringLiteral(" has no head rent specified."))) return false;
    }
  }
  return true;
}

bool TKelvoValidate::CheckCaptypes(TKelvo& kelvo) {
  PDataSet* c = kelvo.CaptypeTable();
  // This branch changes the valuation itself, in dialog mode even if the user cancels at a later
  // finding.
  if (c->RecordCount() == 0) {
    const QString single = QStringLiteral("Single Type");
    c->Insert();
    TKelvo::SetFieldString(c->FieldByName("Name"), single);
    c->Post();
    PDataSet* t = kelvo.TenantTable();
    if (t->RecordCount() > 0) {
      for (t->First(); !t->Eof(); t->Next()) {
        // A tenant that names a type in one of its five slots keeps its links; as that name cannot
        // exist yet, CheckTenantCaptypes reports it unless it is "Single Type".
        if (AnyText(t, "ActionName", 5)) continue;
        t->Edit();
        TKelvo::SetFieldString(t->FieldByName("ActionName1"), single);
        t->Post();
      }
    }
  }
  PDataSet* p = kelvo.PropertyTable();
  if (p->RecordCount() == 0) return true;
  p->First();
  const int flags = Int(p, "ProjectValuationFlags");
  // Both bits have to be set: flags of 5 lead to the rate check, flags of 1 or 4 alone do not.
  if ((flags & 1) && (flags & 4)) {
    for (c->First(); !c->Eof(); c->Next()) {
      if (Float(c, "ProjCurrentRate") == 0 || Float(c, "ProjReversionaryRate") == 0)
        if (!Warn(QStringLiteral("Capitalisation type ") + Bold(Text(c, "Name")) +
                  QStringLiteral(" has zero projected capitalisation rate.")))
          return false;
    }
  }
  return true;
}

bool TKelvoValidate::CheckTenantCaptypes(TKelvo& kelvo, const QString& tenant) {
  PDataSet* t = kelvo.TenantTable();
  PDataSet* c = kelvo.CaptypeTable();
  for (int i = 1; i <= 5; ++i) {
    const QString name = Text(t, ("ActionName" + std::to_string(i)).c_str());
    if (name.isEmpty()) continue;
    // The engine links by the exact name; the walk moves only the Captype table.
    bool found = false;
    // First() starts the search again for each slot. Once a match is found, Next() still runs
    // before the condition is tested, so the cursor ends one past the match.
    for (c->First(); !found && !c->Eof(); c->Next()) found = Text(c, "Name") == name;
    if (!found && !Warn(tenant + QStringLiteral(" is linked to capitalisation type ") + Bold(name) +
                        QStringLiteral(", which does not exist.")))
      return false;
  }
  return true;
}

bool TKelvoValidate::CheckTenants(TKelvo& kelvo) {
  PDataSet* t = kelvo.TenantTable();
  if (t->RecordCount() == 0) return Warn(QStringLiteral("No tenants."));
  PDataSet* l = kelvo.LeaseTable();
  for (t->First(); !t->Eof(); t->Next()) {
    // The lease walk below moves only the Lease table; the tenant stays current.
    const QString tenant = QStringLiteral("Tenant ") + Bold(Text(t, "Name"));
    if (!CheckStoredDates(t, tenant,
                          {{"LeaseStartDate", QStringLiteral("lease start date")},
                           {"RentReviewDate", QStringLiteral("rent review date")},
                           {"LeaseExpiryDate", QStringLiteral("lease expiry date")},
                           {"ReletDate", QStringLiteral("re-let date")},
                           {"BreakDate", QStringLiteral("break date")}}))
      return false;
    const int review = Date(t, "RentReviewDate");
    const int expiry = Date(t, "LeaseExpiryDate");
    // The test for > 0 leaves out tenants with no review date, whose 0 would otherwise count as
    // before the valuation date.
    if (review > 0 && review < m_valuationDate &&
        !Warn(tenant + QStringLiteral(" has outstanding rent review date.")))
      return false;
    if (expiry > 0 && expiry < m_valuationDate &&
        !Warn(tenant + QStringLiteral(" lease has expired.")))
      return false;
    if (Int(t, "Frequency") == 0 &&
        !Warn(tenant + QStringLiteral(" has no rent review frequency.")))
      return false;
    if (Float(t, "Gearing") == 0 && !Warn(tenant + QStringLiteral(" has zero gearing.")))
      return false;
    if (l->RecordCount() > 0) {
      for (l->First(); !l->Eof(); l->Next()) {
        // Each lease of tenure 1 is compared, and each earlier one gives its own finding. A lease
        // with no expiry date (0) counts as earlier than a tenant expiry that is set.
        if (Int(l, "Tenure") == 1 && Date(l, "ExpiryDate") < expiry &&
            !Warn(tenant + QStringLiteral(" lease expiry date exceeds that of head lease ") +
                  Bold(Text(l, "Name")) + QStringLiteral(".")))
          return false;
      }
    }
    if (!AnyText(t, "ActionName", 5) &&
        !Warn(tenant + QStringLiteral(" is not linked to any capitalisation types.")))
      return false;
    if (!CheckTenantCaptypes(kelvo, tenant)) return false;
    double sum = 0;
    // All five percentages count, also those of slots without a name: 60 and 40 pass, while 60 and
    // 30 make 90 and give a finding.
    for (int i = 1; i <= 5; ++i) sum += Float(t, ("ActionPerc" + std::to_string(i)).c_str());
    if (sum != 100 && !Warn(tenant + QStringLiteral(" apportionment is not equal to 100%.")))
      return false;
    // A step dated "relet", in upper or lower case, takes its date from ReletDate, so it means
    // nothing while that is unset. Each such step is a finding of its own.
    if (Date(t, "ReletDate") <= 0) {
      for (int k = 1; k <= 10; ++k) {
        if (Text(t, ("Date" + std::to_string(k)).c_str()).toLower() == QLatin1String("relet") &&
            !Warn(tenant +
                  QStringLiteral(
                      " has relet in rental profile, when no relet date has been specified.")))
          return false;
      }
    }
    if (!CheckRentStepDates(t, tenant)) return false;
    if (!CheckRentStepAmounts(t, tenant)) return false;
    if (!CheckAreaFigures(t, tenant)) return false;
  }
  return true;
}

bool TKelvoValidate::CheckAreaFigures(PDataSet* t, const QString& tenant) {
  static const struct {
    const char* field;
    const char* caption;
  } kFigures[] = {{"Area", "area"}, {"Rate", "rate"}, {"ERV", "ERV"}};
  for (int k = 1; k <= kAreaRows; ++k) {
    const std::string n = std::to_string(k);
    for (const auto& f : kFigures) {
      const double v = Float(t, (f.field + n).c_str());
      // Zero and negative figures pass here; only infinities and NaN are refused.
      if (std::isfinite(v)) continue;
      // The row's description is added to the message, when there is one, so the user can find the
      // row by more than its number.
      const QString description = Text(t, ("Description" + n).c_str()).trimmed();
      if (!Refuse(tenant +
                  QStringLiteral(": the %1 of area row %2").arg(QLatin1String(f.caption)).arg(k) +
                  (description.isEmpty()
                       ? QString()
                       : QStringLiteral(" (") + Bold(description) + QStringLiteral(")")) +
                  QStringLiteral(
                      " is stored as %1, which is not a finite number; no output is made until it "
                      "is corrected.")
                      .arg(QString::number(v))))
        return false;
    }
  }
  return true;
}

bool TKelvoValidate::CheckRentStepDates(PDataSet* t, const QString& tenant) {
  for (int k = 1; k <= 10; ++k) {
    const QString date = Text(t, ("Date" + std::to_string(k)).c_str());
    // The check gets the text as stored; trimming is for the message only.
    if (!kelvo::IsRentStepDate(date) &&
        !Warn(tenant + QStringLiteral(" has invalid date ") + Bold(date.trimmed()) +
              QStringLiteral(" in rental profile step %1.").arg(k)))
      return false;
  }
  return true;
}

bool TKelvoValidate::CheckRentStepAmounts(PDataSet* t, const QString& tenant) {
  // The figures the engine works the amounts out with; projerv is the ERV
  // before growth.
  const double erv = Float(t, "Gearing") / 100.0 * Float(t, "TotERV");
  const kelvo::TRentStepVariables figures{Float(t, "CurrentRent"), erv, erv};
  for (int k = 1; k <= 10; ++k) {
    const QString amount = Text(t, ("Amount" + std::to_string(k)).c_str());
    const std::optional<double> value = kelvo::RentStepAmountValue(amount, figures);
    // An empty optional means there is no value to judge, so the step is not refused and goes on
    // to the comma test.
    if (value && !std::isfinite(*value)) {
      if (!Refuse(
              tenant + QStringLiteral(": the amount ") + Bold(amount.trimmed()) +
              QStringLiteral(" of rental profile step %1 is not a finite number; no output is made "
                             "until it is corrected.")
                  .arg(k)))
        return false;
      // Reached in report mode only, where Refuse returns true; it keeps a step that was refused
      // from being listed again for its commas.
      continue;
    }
    // The engine drops every comma: "1.000,50" is valued as 1.00050.
    if (!kelvo::RentStepAmountCommasSeparateThousands(amount) &&
        !Warn(tenant + QStringLiteral(": the amount ") + Bold(amount.trimmed()) +
              QStringLiteral(" of rental profile step %1 has a comma that separates no thousands; "
                             "it is valued without its commas, as ")
                  .arg(k) +
              Bold(QString(amount.trimmed()).remove(QLatin1Char(','))) + QStringLiteral(".")))
      return false;
  }
  return true;
}
