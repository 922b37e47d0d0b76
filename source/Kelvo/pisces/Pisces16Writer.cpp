/*
 * Turns the records and calculated figures of a Kelvo valuation into an XML tree under a "Pisces"
 * root and dumps it as UTF-8. BeginDocument makes the root, WriteProperty hangs the property, its
 * job, units, leases and costs below it, EndDocument adds the tally of counted elements, and
 * SaveToBuffer dumps the result, so the calls belong in that order. The writing methods read
 * whichever record a table's cursor stands on, and their loops move those shared cursors. m_record
 * holds the label of the record in hand, so that a number that is not finite stops the export with
 * an EConvertError naming its source. What the file cannot carry goes to the log as messages.
 */
#include "Pisces16Writer.h"

#include <libxml/tree.h>
#include <uuid/uuid.h>

#include <cmath>

#include "Kelvo.h"
#include "KelvoDLL.h"
#include "PiscesConvert.h"
#include "RecordSchema.h"

namespace pisces {

namespace {

// Rows are numbered from 1: Description, Area, Rate, ERV and Floor each run from 1 to 30 in a
// tenant record.
constexpr int kWriterAreaRows = 30;
constexpr int kWriterRentSteps = 10;
constexpr int kWriterCaptypeShares = 5;  // ActionName1-5 with ActionPerc1-5
constexpr int kGeneral = -1;  // SetNumber's decimals for the general form, up to 15 significant digits

// XML 1.0 cannot carry most control characters, even escaped: they are left out.
QByteArray XmlText(const QString& text) {
  QString clean;
  clean.reserve(text.size());
  // The test runs on UTF-16 units. Both halves of a surrogate pair are above 0x20, so characters
  // outside the basic plane come through whole.
  for (QChar c : text)
    if (c.unicode() >= 0x20 || c == '\t' || c == '\n' || c == '\r') clean += c;
  return clean.toUtf8();
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// xmlNewProp adds an attribute without looking for one of the same name, so a name may be set only
// once on a node. The value is stored raw and escaped when the tree is dumped.
void SetAttr(xmlNodePtr node, const char* name, const QString& value) {
  const QByteArray v = XmlText(value);
  xmlNewProp(node, X(name), X(v.constData()));
}

// Text goes after the element's ID child: replaces the text when that is the
// only child, else is appended.
void SetNodeText(xmlNodePtr node, const QString& text) {
  const QByteArray v = XmlText(text);
  // An element fresh from AddElement has only its ID child and takes the append below. The ID
  // element itself starts with no children, so its GUID is appended too.
  if (node->children && node->children == node->last && node->children->type == XML_TEXT_NODE) {
    xmlNodeSetContent(node->children, X(v.constData()));
    return;
  }
  // xmlNewDocText keeps the text raw and the dump escapes it, so a name such as "Smith & Co" needs
  // no treatment. Passed as the content of xmlNewChild, the "&" would be read as the start of an
  // entity reference.
  xmlAddChild(node, xmlNewDocText(node->doc, X(v.constData())));
}

// A new GUID in registry form: "{" + 8-4-4-4-12 upper-case hex + "}".
QString NewGuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of GUID and the closing null that uuid_unparse_upper writes.
  char text[37];
  uuid_unparse_upper(id, text);
  return QStringLiteral("{") + QLatin1String(text) + QStringLiteral("}");
}

QString Str(PDataSet* t, const char* name) { return TKelvo::FieldAsString(Field(t, name)); }
QString Str(PDataSet* t, const char* base, int n) { return TKelvo::FieldAsString(Field(t, base, n)); }
double Num(PDataSet* t, const char* name) { return Field(t, name)->AsFloat(); }
double Num(PDataSet* t, const char* base, int n) { return Field(t, base, n)->AsFloat(); }
int Int(PDataSet* t, const char* name) { return Field(t, name)->AsInteger(); }

// A date that the conversion refuses gives an empty text instead of ending the export. A caller
// that uses SetAttr then writes the attribute empty.
QString DateText(const QDate& d) {
  try {
    return TKelvo::PDateToStr(TKelvo::DateTimeToPDate(d));
  } catch (const EConvertError&) {
    return QString();
  }
}

// Sets the attribute only when the text is not empty.
void SetAttrIf(xmlNodePtr node, const char* name, const QString& value) {
  if (!value.isEmpty()) SetAttr(node, name, value);
}

// Leaves the cursor past the last record, so a table must be set back with First() before it is
// read again. fn must not move the cursor of the same table, or the outer loop would skip records
// or end early. A return inside fn skips the current record only.
template <typename Fn>
void ForEachRecord(PDataSet* t, Fn fn) {
  if (t->RecordCount() <= 0) return;
  for (t->First(); !t->Eof(); t->Next()) fn();
}

}  // namespace

Pisces16Writer::Pisces16Writer(PiscesLog& log, TKelvo& kelvo, Pisces16WriterOptions options)
    : m_log(log), m_kelvo(kelvo), m_options(std::move(options)) {
  // The writer owns this document. Nodes are freed with it in the destructor, so no node pointer
  // may be used after the writer is gone.
  m_doc = xmlNewDoc(X("1.0"));
}

Pisces16Writer::~Pisces16Writer() { xmlFreeDoc(m_doc); }

// The ID is made first because SetNodeText puts an element's text after it. A counted element is
// also added to the log's tally, which EndDocument writes as CheckSum.
xmlNodePtr Pisces16Writer::AddElement(xmlNodePtr parent, const char* name, bool counted) {
  xmlNodePtr node = xmlNewChild(parent, nullptr, X(name), nullptr);
  xmlNodePtr id = xmlNewChild(node, nullptr, X("ID"), nullptr);
  SetNodeText(id, NewGuid());
  if (counted) m_log.Map().Add(QLatin1String(name));
  return node;
}

// Hands the value back so that it can stand inside a sum, as in WriteUnit. m_record must already
// name the record being read. Both texts go through one arg() call, so a record name that holds
// "%2" is not filled in a second time.
double Pisces16Writer::Finite(double value, const QString& field) const {
  // The file has no text for infinity or "not a number": the export stops,
  // naming the record and the field the value came from.
  if (!std::isfinite(value))
    throw EConvertError(
        QStringLiteral("%1, field %2: the value is not a finite number.").arg(m_record, field).toStdString());
  return value;
}

// field names the source of the value for the refusal. When it is empty the attribute's own name
// is used, which is right only where the two agree or the value is a calculated result.
void Pisces16Writer::SetNumber(xmlNodePtr node, const char* name, double value, int decimals, const QString& field) {
  Finite(value, field.isEmpty() ? QLatin1String(name) : field);
  // Only 0, 3 and 5 decimals have a fixed form. Any other number, not just kGeneral, ends in the
  // general form without a warning.
  switch (decimals) {
    case 0: SetAttr(node, name, FloatToXMLStr0(value)); break;
    case 3: SetAttr(node, name, FloatToXMLStr3(value)); break;
    case 5: SetAttr(node, name, FloatToXMLStr5(value)); break;
    default: SetAttr(node, name, QString::number(value, 'g', 15)); break;
  }
}

void Pisces16Writer::BeginDocument() {
  m_root = xmlNewDocNode(m_doc, nullptr, X("Pisces"), nullptr);
  xmlDocSetRootElement(m_doc, m_root);
  // A caller can supply the clock through m_options.now, which makes the Created text repeatable.
  // Without it the local time is used.
  const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTime();
  SetAttr(m_root, "Version", QStringLiteral("1.6.1"));
  SetAttr(m_root, "Created", DateText(now.date()) + " " + now.time().toString(QStringLiteral("hh:mm:ss")));
  SetAttr(m_root, "With", QStringLiteral("Kelvo Tessivar"));
  SetAttr(m_root, "By", QStringLiteral("Orvane Systems Limited"));
  SetAttr(m_root, "Purpose", QStringLiteral("Export"));
}

// The property table is not in the list: its figures are tested only where SetNumber writes them.
void Pisces16Writer::CheckInputs() {
  // The figures of the valuation come first in the file: an input that is
  // not a finite number would make one of them so, and the refusal would
  // then name a result instead of the record that has to be mended.
  struct Table {
    PDataSet* table;
    const char* name;   // in RecordFieldNames
    const char* label;  // in the refusal
  };
  for (const Table& t : {Table{m_kelvo.TenantTable(), "Tenant", "Tenant"},
                         Table{m_kelvo.CaptypeTable(), "Captype", "Capitalisation type"},
                         Table{m_kelvo.LeaseTable(), "Lease", "Lease"}, Table{m_kelvo.CostTable(), "Cost", "Cost"}}) {
    ForEachRecord(t.table, [&] {
      m_record = QStringLiteral("%1 '%2'").arg(QLatin1String(t.label), Str(t.table, "Name"));
      // A field name the table does not have is skipped, and only fields of data type 3 are read
      // as floats, so texts and dates are never put to the test.
      for (const std::string& field : RecordFieldNames(t.name)) {
        PField* f = t.table->FieldByName(field.c_str());
        if (f && f->GetDataType() == 3) Finite(f->AsFloat(), QString::fromStdString(field));
      }
    });
  }
  // The loops leave the label of the last record read, so it is set back to the property for the
  // figures that follow.
  m_record = m_property;
}

void Pisces16Writer::WriteProperty() {
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  const QString name = Str(p, "Name");
  m_property = QStringLiteral("Property '%1'").arg(name);
  m_record = m_property;
  // m_property must be set by now, since CheckInputs ends by copying it to m_record. Running the
  // check before AddElement means that a refusal comes before the Property element is made or
  // counted.
  CheckInputs();
  p->First();
  xmlNodePtr prop = AddElement(m_root, "Property", true);
  m_log.AddMessage(QStringLiteral("Element SellersCost not supported at Property level"));
  SetAttr(prop, "Dimensions", Int(p, "AreaType") == 1 ? QStringLiteral("M") : QStringLiteral("F"));
  SetAttr(prop, "Fund", Str(p, "Fund"));
  SetAttr(prop, "Reference", Str(p, "Number"));
  const QString currency = Str(p, "Currency").left(3);
  // "Euros" is written as "Eur" and logged below, while an empty currency becomes "GBP" without a
  // message.
  SetAttr(prop, "Currency", currency.isEmpty() ? QStringLiteral("GBP") : currency);
  if (Str(p, "Currency").size() > 3)
    m_log.AddMessage(QStringLiteral("%1: Currency \"%2\" is written as \"%3\".")
                         .arg(m_property, Str(p, "Currency"), currency));
  // Figures of the valuation's options that no element holds (the file
  // carries the results they lead to).
  QStringList options;
  for (const char* field :
       {"SingleYield", "SalePrice", "ExitCapRate", "ReviewCost", "RelettingCost", "TaxCost", "SinkingFund", "TaxRate"}) {
    const double value = Num(p, field);
    if (value != 0) options << QStringLiteral("%1 %2").arg(QLatin1String(field), QString::number(value, 'g', 15));
  }
  if (!options.isEmpty())
    m_log.AddMessage(QStringLiteral("%1: the valuation options %2 are not written.")
                         .arg(m_property, options.join(QStringLiteral(", "))));

  xmlNodePtr address = AddElement(prop, "Address");
  SetNodeText(address, name);
  SetAttr(address, "SecondaryAddressableObject", name);
  SetAttr(address, "Street", Str(p, "Address1"));
  SetAttr(address, "Locality", Str(p, "Address2"));
  SetAttr(address, "Town", Str(p, "Address3"));
  SetAttr(address, "PostalCounty", Str(p, "Address4"));
  SetAttr(address, "Postcode", Str(p, "Postcode"));
  SetAttr(address, "Country", Str(p, "Country"));
  SetAttr(address, "AbbreviatedPropertyAddress", QStringList({name, Str(p, "Address1"), Str(p, "Address2"),
                                                              Str(p, "Address3"), Str(p, "Address4")})
                                                     .join(' '));

  xmlNodePtr equity = AddElement(prop, "EquityShare");
  SetAttr(equity, "Percentage", QStringLiteral("100"));
  m_log.AddMessage(QStringLiteral("EquityShare.Percentage not supported - set to 100%"));

  // The field's name becomes the category's Type and its text the Class. A blank field leaves no
  // element.
  for (const char* field : {"Portfolio", "Sector", "Region", "Other", "Type", "ITPNo", "SubRegion", "SubSector"}) {
    const QString text = Str(p, field);
    if (text.isEmpty()) continue;
    xmlNodePtr category = AddElement(prop, "Category");
    SetAttr(category, "Type", QLatin1String(field));
    SetAttr(category, "Class", text);
  }

  const QDate valuationDate = TKelvo::FieldAsDateTime(Field(p, "ValuationDate"));
  bool inflation = false;
  // The profile is made only when at least one of the six rates is set, so no empty
  // InflationProfile appears.
  for (int i = 1; i <= 6; ++i) inflation = inflation || Num(p, "InflationYear", i) != 0;
  if (inflation) {
    xmlNodePtr profile = AddElement(prop, "InflationProfile");
    // WriteCapitalAdjustments writes the same number as InflationProfileIndex, so the two must
    // change together.
    SetAttr(profile, "InflationIndex", QStringLiteral("1"));
    for (int i = 0; i < 6; ++i) {
      const double rate = Num(p, "InflationYear", i + 1);
      if (rate == 0) continue;
      xmlNodePtr r = AddElement(profile, "Rate");
      // Fields count from 1 and years from 0: InflationYear1 is dated on the valuation date and
      // InflationYear3 two years later. From 29 February, addYears gives 28 February in a year
      // that is not a leap year.
      SetAttr(r, "Date", DateText(valuationDate.addYears(i)));
      SetNumber(r, "Rate", rate, 3, QStringLiteral("InflationYear%1").arg(i + 1));
    }
  }
  const QString notes = Str(p, "Notes");
  if (!notes.isEmpty()) SetNodeText(AddElement(prop, "Note"), notes);

  xmlNodePtr job = AddElement(prop, "Job", true);
  SetAttrIf(job, "Date", FieldDateToStr(p, "ValuationDate"));
  SetAttr(job, "Company", m_options.company);
  SetAttr(job, "Type", QStringLiteral("1"));
  // The totals of the valuation being written, whatever a report last showed.
  SetNumber(job, "TotalERV", m_kelvo.TotalERV(), 0);
  WriteCapitalMethod(job);
  WriteDCFMethod(job);
  int unit = 0;
  // The index starts at 0 and follows table order. WriteDCFMethod numbers tenants in the same
  // order, which ties a growth profile to its unit.
  ForEachRecord(m_kelvo.TenantTable(), [&] { WriteUnit(job, unit++); });
  ForEachRecord(m_kelvo.LeaseTable(), [&] { WriteTenureInterest(job); });
  WriteCapitalAdjustments(job);
  WriteRevenueAdjustments(job);
  m_record = m_property;
}

void Pisces16Writer::WriteCapitalMethod(xmlNodePtr job) {
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  // WriteInterest makes the same test on TradIncomeBasis for the Periodicity of the rent. The two
  // must agree, or the yields and the rent would state different payment patterns.
  const bool quarterly = Int(p, "TradIncomeBasis") != 0;
  // The method is a setting of the whole property, so it is read once here and repeated in each
  // ValuationGroup.
  const int ypMethod = Int(p, "YPMethod");
  xmlNodePtr c = AddElement(job, "CapitalValuationMethod", true);
  SetAttr(c, "YpFrequency", quarterly ? QStringLiteral("Q") : QStringLiteral("A"));
  SetAttr(c, "YpOccurence", quarterly ? QStringLiteral("A") : QStringLiteral("R"));
  SetAttr(c, "EquivalentYieldCalculatedFrom", QStringLiteral("1"));
  SetAttr(c, "EquivalentYieldCalculatedFromDescription", QStringLiteral("GrossValue"));
  SetAttr(c, "RunningYieldsCalculatedFrom", QStringLiteral("1"));
  SetAttr(c, "RunningYieldsCalculatedFromDescription", QStringLiteral("GrossValue"));
  SetNumber(c, "OutputInitialYield", m_kelvo.InitialYield(), 5);
  SetNumber(c, "OutputReversionaryYield", m_kelvo.ReversionaryYield(), 5);
  SetNumber(c, "OutputEquivalentYield", m_kelvo.EquivalentYield(), 5);
  SetAttr(c, "Type", QStringLiteral("OMV"));
  m_log.AddMessage(QStringLiteral("CapitalValuationMethod.EquivalentYieldCalculatedFrom not supported - set to 1"));
  m_log.AddMessage(QStringLiteral(
      "CapitalValuationMethod.EquivalentYieldCalculatedFromDescription not supported - set to \"GrossValue\""));
  m_log.AddMessage(QStringLiteral("CapitalValuationMethod.RunningYieldsCalculatedFrom not supported - set to 1"));
  m_log.AddMessage(QStringLiteral(
      "CapitalValuationMethod.RunningYieldsCalculatedFromDescription not supported - set to \"GrossValue\""));
  WritePurchasersCosts(c, "PurchasersCost");
  xmlNodePtr value = AddElement(c, "CapitalValue");
  SetNumber(value, "GrossValue", m_kelvo.Gross(), 0);
  SetNumber(value, "NetValue", m_kelvo.Net(), 0);
  PDataSet* captype = m_kelvo.CaptypeTable();
  ForEachRecord(captype, [&] {
    m_record = QStringLiteral("Capitalisation type '%1'").arg(Str(captype, "Name"));
    xmlNodePtr g = AddElement(c, "ValuationGroup");
    m_log.AddMessage(QStringLiteral("Attribute ValuationGroup.ShortCutDCFAnalysisRate not supported"));
    m_log.AddMessage(QStringLiteral("Attribute ValuationGroup.ShortCutDCFTermCapRate not supported"));
    SetAttr(g, "CapitalizationCategory", Str(captype, "Name"));
    SetNumber(g, "OverRentedRate", Num(captype, "ExcessRate"), 5);
    SetAttr(g, "OtherMethodDescription", ypMethod == 1 ? QStringLiteral("Hardcore") : QStringLiteral("Term and Reversion"));
    SetAttr(g, "Method", ypMethod == 1 ? QStringLiteral("1") : QStringLiteral("2"));
    // The two CapRates are told apart by Index alone: 1 is the current rate, 2 the reversionary
    // one.
    xmlNodePtr r1 = AddElement(g, "CapRates");
    SetAttr(r1, "Index", QStringLiteral("1"));
    SetNumber(r1, "Rate", Num(captype, "CurrentRate"), 3, QStringLiteral("CurrentRate"));
    xmlNodePtr r2 = AddElement(g, "CapRates");
    SetAttr(r2, "Index", QStringLiteral("2"));
    SetNumber(r2, "Rate", Num(captype, "ReversionaryRate"), 3, QStringLiteral("ReversionaryRate"));
  });
  m_record = m_property;
}

// Serves both valuation methods, which differ only in the element name. Its refusals name whatever
// m_record holds, so callers must have it set to the property.
void Pisces16Writer::WritePurchasersCosts(xmlNodePtr parent, const char* name) {
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  for (int i = 1; i <= 5; ++i) {
    const QString description = Str(p, "PurchDesc", i);
    const double amount = Num(p, "PurchAmount", i);
    // A row is left out only when both its description and its amount are blank. A description
    // with a zero amount is still written.
    if (description.isEmpty() && amount == 0) continue;
    xmlNodePtr cost = AddElement(parent, name);
    SetNodeText(cost, description);
    SetNumber(cost, "Amount", amount, 3, QStringLiteral("PurchAmount%1").arg(i));
    SetAttr(cost, "Basis", Field(p, "PurchType", i)->AsInteger() == 1 ? QStringLiteral("P") : QStringLiteral("F"));
    // PurchaseCost counts from 0 and the fields from 1. Skipped rows do not shift the number: row
    // 4 asks for PurchaseCost(3) even when row 2 is blank.
    SetNumber(cost, "ExplicitAmount", m_kelvo.PurchaseCost(i - 1), 3);
  }
}

void Pisces16Writer::WriteDCFMethod(xmlNodePtr job) {
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  xmlNodePtr d = AddElement(job, "DCFValuationMethod", true);
  SetAttr(d, "AnalysisPeriod", PeriodToStr(Int(p, "DCFYears"), Int(p, "DCFMonths"), 0));
  SetNumber(d, "DiscountRate", Num(p, "DiscountRate"), 3);
  SetNumber(d, "AssumedPurchasePrice", Num(p, "PurchasePrice"), 3);
  SetNumber(d, "PresentValue", m_kelvo.NPV(), 3);
  SetNumber(d, "IRR", m_kelvo.IRR(), 5);

  const QDate valuationDate = TKelvo::FieldAsDateTime(Field(p, "ValuationDate"));
  const int growthMethod = Int(p, "GrowthMethod");
  // GrowthMethod picks one source for the growth rates: 2 takes a rate from each tenant, 1 takes
  // six yearly rates from the property, and any other value takes the single property rate.
  if (growthMethod == 2) {
    PDataSet* t = m_kelvo.TenantTable();
    int n = 0;
    ForEachRecord(t, [&] {
      // Counted before the zero test, so a tenant without growth still uses up a number. If only
      // the third tenant has a rate, its UnitIndex is 3, which equals the Index that WriteUnit
      // gives that unit.
      ++n;
      const double rate = Num(t, "GrowthRate");
      if (rate == 0) return;
      m_record = QStringLiteral("Tenant '%1'").arg(Str(t, "Name"));
      xmlNodePtr g = AddElement(d, "GrowthProfile");
      SetAttr(g, "UnitIndex", QString::number(n));
      xmlNodePtr r = AddElement(g, "GrowthRate");
      SetAttr(r, "Date", DateText(valuationDate));
      SetNumber(r, "Rate", rate, 3, QStringLiteral("GrowthRate"));
    });
  } else if (growthMethod == 1) {
    p->First();
    // Unlike the other two branches, this one makes the GrowthProfile before any rate is looked
    // at, so it stands there even if all six years are zero.
    xmlNodePtr g = AddElement(d, "GrowthProfile");
    for (int i = 0; i < 6; ++i) {
      const double rate = Num(p, "GrowthYear", i + 1);
      if (rate == 0) continue;
      xmlNodePtr r = AddElement(g, "GrowthRate");
      SetAttr(r, "Date", DateText(valuationDate.addYears(i)));
      SetNumber(r, "Rate", rate, 3, QStringLiteral("GrowthYear%1").arg(i + 1));
    }
  } else {
    p->First();
    const double rate = Num(p, "SingleGrowthRate");
    if (rate != 0) {
      xmlNodePtr g = AddElement(d, "GrowthProfile");
      xmlNodePtr r = AddElement(g, "GrowthRate");
      SetAttr(r, "Date", DateText(valuationDate));
      SetNumber(r, "Rate", rate, 3, QStringLiteral("SingleGrowthRate"));
    }
  }

  PDataSet* cost = m_kelvo.CostTable();
  ForEachRecord(cost, [&] {
    const int type = Int(cost, "Type");
    // Cost records are shared out by Type: 4 and 5 become loans here, 2 and 3 go to
    // WriteCapitalAdjustments, and 0 and 1 to WriteRevenueAdjustments. A record of any other type
    // is written by none of them.
    if (type != 4 && type != 5) return;
    m_record = QStringLiteral("Cost '%1'").arg(Str(cost, "Name"));
    xmlNodePtr loan = AddElement(d, "Loan");
    SetNodeText(loan, Str(cost, "Name"));
    SetAttrIf(loan, "StartDate", FieldDateToStr(cost, "StartDate"));
    SetAttrIf(loan, "EndDate", FieldDateToStr(cost, "EndDate"));
    SetAttr(loan, "InterestPeriodicity", QStringLiteral("0/0/1"));
    SetAttr(loan, "RepaymentMethod", type == 4 ? QStringLiteral("I") : QStringLiteral("A"));
    SetNumber(loan, "Amount", Num(cost, "Amount"), 3);
    SetNumber(loan, "InterestRate", Num(cost, "DiscountRate"), 3, QStringLiteral("DiscountRate"));
  });

  p->First();
  // The tenant and cost loops have changed m_record. It must name the property again before the
  // sale and purchase costs, which come from the property table.
  m_record = m_property;
  xmlNodePtr sellers = AddElement(d, "SellersCost");
  SetAttr(sellers, "Basis", QStringLiteral("P"));
  SetNumber(sellers, "Amount", Num(p, "SaleCosts"), 3, QStringLiteral("SaleCosts"));
  SetNumber(sellers, "ExplicitAmount", m_kelvo.ExitSaleCosts(), 3);
  WritePurchasersCosts(d, "AssumedPurchasersCost");
}

// Works on the tenant under the cursor and must leave that cursor alone, since WriteProperty's
// loop is still running over the table.
void Pisces16Writer::WriteUnit(xmlNodePtr job, int index) {
  PDataSet* t = m_kelvo.TenantTable();
  m_record = QStringLiteral("Tenant '%1'").arg(Str(t, "Name"));
  xmlNodePtr unit = AddElement(job, "Unit", true);
  SetNodeText(unit, Str(t, "Name"));
  const double totErv = Num(t, "TotERV");
  const double gearing = Num(t, "Gearing");
  double grossErv = 0;  // rows marked "#" are not part of the unit's ERV
  // Each row is tested on its own, so a refusal names ERV7, say, and not the sum. Rows of 5000,
  // 1000 marked "#" and 3000 give 8000. With a Gearing of 80, NetCalculatedERV is then 6400.
  for (int k = 1; k <= kWriterAreaRows; ++k)
    if (!Str(t, "Description", k).startsWith('#')) grossErv += Finite(Num(t, "ERV", k), QStringLiteral("ERV%1").arg(k));
  // NetERVUsed starts from the stored TotERV and the calculated figures from the area rows, so
  // they can differ when the total does not follow from the rows.
  SetNumber(unit, "NetERVUsed", totErv * gearing / 100, 0, QStringLiteral("TotERV x Gearing"));
  SetAttrIf(unit, "ActivityCode", Str(t, "ActivityCode").left(3));
  SetAttr(unit, "CapitalizationCategory", Str(t, "ActionName", 1));
  SetNumber(unit, "GrossCalculatedERV", grossErv, 0, QStringLiteral("ERV1-ERV30"));
  SetNumber(unit, "NetCalculatedERV", grossErv * gearing / 100, 0, QStringLiteral("ERV1-ERV30 x Gearing"));
  SetAttr(unit, "Index", QString::number(index + 1));
  WriteAreas(unit);
  // This is a second Job, inside the Unit, and it is counted like the outer one. With three
  // tenants, Job is added to the tally four times.
  WriteInterest(AddElement(unit, "Job", true));
  NameUnwrittenTenantValues();
}

// Writes to the log only and adds nothing to the tree. It must keep in step with WriteUnit,
// WriteAreas and WriteInterest: once one of them writes a value named here, its message has to go.
void Pisces16Writer::NameUnwrittenTenantValues() {
  PDataSet* t = m_kelvo.TenantTable();
  const QString who = QStringLiteral("%1, tenant '%2': ").arg(m_property, Str(t, "Name"));
  const auto note = [&](const QString& what) { m_log.AddMessage(who + what + QLatin1Char('.')); };

  // The file holds the current rent alone (the Rent's one PaymentSchedule).
  // A step to the ERV at the review, lease expiry, relet or break date is
  // carried all the same: the file has those dates and the ERV, from which
  // a reader rebuilds it. Any other step is lost.
  QList<int> steps;
  QStringList stepTexts;
  for (int n = 2; n <= kWriterRentSteps; ++n) {
    const QString date = Str(t, "Date", n).trimmed(), amount = Str(t, "Amount", n).trimmed();
    if (date.isEmpty() && amount.isEmpty()) continue;
    // Both halves must hold. "ERV" at "RRD" is carried, but "12000" at "led" or "ERV" at a plain
    // date is reported as lost.
    const bool carried = amount.compare(QLatin1String("erv"), Qt::CaseInsensitive) == 0 &&
                         QStringList({"rrd", "led", "relet", "breakdate"}).contains(date, Qt::CaseInsensitive);
    if (carried) continue;
    steps << n;
    // A step reads as "12000 from led", or as the amount alone when it has no date.
    stepTexts << (date.isEmpty() ? amount : amount + QStringLiteral(" from ") + date);
  }
  if (!steps.isEmpty()) {
    // Steps 2, 3 and 4 are named as "rent steps 2-4", steps 2 and 5 as "rent steps 2, 5", and a
    // single step as "rent step 5".
    bool run = true;  // numbered without a gap
    for (qsizetype i = 1; i < steps.size(); ++i) run = run && steps[i] == steps[i - 1] + 1;
    QStringList numbers;
    for (int n : steps) numbers << QString::number(n);
    const QString which = steps.size() == 1 ? QStringLiteral("rent step ") + numbers.front()
                          : run ? QStringLiteral("rent steps %1-%2").arg(numbers.front(), numbers.back())
                                : QStringLiteral("rent steps ") + numbers.join(QStringLiteral(", "));
    note(QStringLiteral("%1 (%2) %3 not written")
             .arg(which, stepTexts.join(QStringLiteral(", ")),
                  steps.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")));
  }
  if (Int(t, "Void") != 0) note(QStringLiteral("Void (ticked) is not written"));
  if (Int(t, "Overrented") != 0) note(QStringLiteral("Overrented (ticked) is not written"));
  if (Int(t, "UpwardsOnly") != 0) note(QStringLiteral("UpwardsOnly (ticked) is not written"));
  const QString remarks = Str(t, "Remarks").trimmed();
  if (!remarks.isEmpty()) note(QStringLiteral("the address (Remarks) \"%1\" is not written").arg(remarks));
  const QString activity = Str(t, "ActivityCode");
  if (activity.size() > 3)
    note(QStringLiteral("ActivityCode \"%1\" is written as \"%2\"").arg(activity, activity.left(3)));

  // An Area has no floor.
  QStringList floors;
  for (int k = 1; k <= kWriterAreaRows; ++k) {
    const QString floor = Str(t, "Floor", k).trimmed();
    if (!floor.isEmpty()) floors << QStringLiteral("area %1 %2").arg(k).arg(floor);
  }
  if (!floors.isEmpty())
    note(QStringLiteral("the floors of the areas (%1) are not written").arg(floors.join(QStringLiteral(", "))));

  // The Unit has one CapitalizationCategory, ActionName1, and no share.
  bool split = false;
  QStringList shares;
  for (int k = 1; k <= kWriterCaptypeShares; ++k) {
    const QString name = Str(t, "ActionName", k).trimmed();
    if (name.isEmpty()) continue;
    // Any name beyond the first place counts as a split, whatever its percentage. A tenant with
    // only ActionName1 filled gives no message, as that name is written in full.
    split = split || k > 1;
    shares << QStringLiteral("%1 %2%").arg(name, QString::number(Num(t, "ActionPerc", k), 'g', 15));
  }
  if (split)
    note(QStringLiteral("the split between capitalisation types (%1) is not written: the unit is written under "
                        "\"%2\" alone")
             .arg(shares.join(QStringLiteral(", ")), Str(t, "ActionName", 1)));
}

// Two passes put the Area elements ahead of the AreaAdjustment elements that refer to them by row
// number.
void Pisces16Writer::WriteAreas(xmlNodePtr unit) {
  PDataSet* t = m_kelvo.TenantTable();
  for (int k = 1; k <= kWriterAreaRows; ++k) {
    QString d = Str(t, "Description", k);
    // Must be read before the next line strips the marks from the text. "#*Shop {r/2}" ends up as
    // "Shop " with marked set.
    const bool marked = d.contains('*');
    d.remove('#').remove('*');
    d = d.trimmed();
    const int brace = d.indexOf('{');
    if (brace >= 0) d = d.left(brace);  // a blank before the brace stays
    const double area = Num(t, "Area", k), rate = Num(t, "Rate", k), erv = Num(t, "ERV", k);
    if (d.isEmpty() && area == 0 && rate == 0 && erv == 0) continue;
    xmlNodePtr a = AddElement(unit, "Area");
    SetNodeText(a, d);
    SetNumber(a, "Nominal", area, 3, QStringLiteral("Area%1").arg(k));
    SetNumber(a, "RateOrPercentage", rate, 3, QStringLiteral("Rate%1").arg(k));
    SetAttr(a, "Type", marked ? QStringLiteral("4") : QStringLiteral("1"));
    SetNumber(a, "ERV", erv, 0, QStringLiteral("ERV%1").arg(k));
    // The row number, not a running count: when row 2 is blank, row 3 still has Index 3, and
    // AreaIndices below can point to it.
    SetAttr(a, "Index", QString::number(k));
  }
  for (int k = 1; k <= kWriterAreaRows; ++k) {
    // Read afresh from the record, because the first pass cut away the part in braces that is
    // needed here.
    const QString d = Str(t, "Description", k);
    const int at = d.indexOf(QLatin1String("{r/"));
    if (at < 0) continue;
    // The number after "{r/", up to the closing brace: the row's rate is the
    // zone-A rate divided by it.
    QString number;
    // Only digits, signs and points are kept, so the "r" and the slash drop out: "{r/2.5}" gives
    // "2.5". Without a closing brace the scan runs to the end of the text.
    for (int i = d.indexOf('{') + 1; i < d.size() && d[i] != '}'; ++i) {
      const QChar c = d[i];
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') number += c;
    }
    const double x = SafeStrToFloat(number);
    // Zero cannot be a divisor, so such a row gets no adjustment.
    if (x == 0) continue;
    // A reader takes an adjustment a as the divisor 100 / (a + 100), so the
    // divisor x is written as a = 100 / x - 100: {r/2} is -50, {r/8} -87.5.
    xmlNodePtr adj = AddElement(unit, "AreaAdjustment");
    SetAttr(adj, "AreaIndices", QString::number(k));
    // {r/4} gives 25 - 100 = -75, which reads back as 100 / 25 = 4. {r/1} gives 0 and is still
    // written.
    SetNumber(adj, "Adjustment", 100 / x - 100, 3, QStringLiteral("Description%1").arg(k));
  }
}

void Pisces16Writer::WriteInterest(xmlNodePtr unitJob) {
  PDataSet* t = m_kelvo.TenantTable();
  PDataSet* p = m_kelvo.PropertyTable();
  xmlNodePtr i = AddElement(unitJob, "Interest", true);
  SetAttr(i, "Reference", Str(t, "Number"));
  SetAttrIf(i, "LeaseStartDate", FieldDateToStr(t, "LeaseStartDate"));
  SetAttrIf(i, "LeaseExpiryDate", FieldDateToStr(t, "LeaseExpiryDate"));
  const int relet = Int(t, "ReletDate"), start = Int(t, "LeaseStartDate"), expiry = Int(t, "LeaseExpiryDate");
  // A stored relet date wins. Otherwise the day after expiry is taken, so a lease that ends on 31
  // December is relet on 1 January. With neither date the attribute is left out.
  if (relet != 0)
    SetAttr(i, "ReletDate", FieldDateToStr(t, "ReletDate"));
  else if (expiry != 0)
    SetAttr(i, "ReletDate", DateText(TKelvo::PDateToDateTime(expiry).addDays(1)));
  const double gearing = Num(t, "Gearing");
  SetAttr(i, "ReviewFrequency", QString::number(Int(t, "Frequency")));
  SetNumber(i, "ReviewPercentage", gearing, 5, QStringLiteral("Gearing"));
  // The same product as NetERVUsed in WriteUnit; the two should be changed together.
  SetNumber(i, "RoundedReviewERV", Num(t, "TotERV") * gearing / 100, 0, QStringLiteral("TotERV x Gearing"));
  // One of the two dates is enough to make it a lease; a tenant with neither is written as
  // "OWNER".
  SetAttr(i, "InterestType", start != 0 || expiry != 0 ? QStringLiteral("LEASE") : QStringLiteral("OWNER"));

  if (Int(t, "BreakDate") != 0) {
    bool assumed = false;
    // The break is assumed to happen when one of the rent steps is dated by the word "breakdate".
    for (int n = 1; n <= kWriterRentSteps; ++n) assumed = assumed || Str(t, "Date", n) == QLatin1String("breakdate");
    xmlNodePtr b = AddElement(i, "Break");
    SetAttr(b, "DateAssumedActive", FieldDateToStr(t, "BreakDate"));
    // The record counts the options from 0 and the file from 1.
    SetAttr(b, "WhoseOption", QString::number(Int(t, "BreakOption") + 1));
    SetAttr(b, "AssumedActive", assumed ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
  }
  const QString name = Str(t, "Name").trimmed();
  if (!name.isEmpty()) SetAttr(AddElement(i, "Tenant"), "Description", name);
  const QString note = Str(t, "Note").trimmed();
  if (!note.isEmpty()) SetNodeText(AddElement(i, "Note"), note);

  p->First();
  const bool quarterly = Int(p, "TradIncomeBasis") != 0;
  const QString valuationDate = FieldDateToStr(p, "ValuationDate");
  xmlNodePtr rent = AddElement(i, "Rent");
  SetAttr(rent, "Periodicity", quarterly ? QStringLiteral("5") : QStringLiteral("7"));
  SetAttr(rent, "AdvanceOrArrears", quarterly ? QStringLiteral("1") : QStringLiteral("0"));
  xmlNodePtr schedule = AddElement(rent, "PaymentSchedule");
  SetNumber(schedule, "Amount", Num(t, "CurrentRent"), 3, QStringLiteral("CurrentRent"));
  // Start and end are both the valuation date, so the schedule states the rent as it stands on
  // that day, not a run of payments.
  SetAttrIf(schedule, "StartDate", valuationDate);
  SetAttrIf(schedule, "EndDate", valuationDate);
  xmlNodePtr other = AddElement(i, "OtherCharges");
  SetAttr(other, "Periodicity", quarterly ? QStringLiteral("5") : QStringLiteral("7"));
  SetAttr(other, "AdvanceOrArrears", quarterly ? QStringLiteral("1") : QStringLiteral("0"));
  const QString review = FieldDateToStr(t, "RentReviewDate");
  if (!review.isEmpty()) SetAttr(AddElement(i, "RentReview"), "Date", review);
}

// Reads the lease under the cursor of WriteProperty's loop. A date of 0 means none, and its
// attributes are then left out.
void Pisces16Writer::WriteTenureInterest(xmlNodePtr job) {
  PDataSet* l = m_kelvo.LeaseTable();
  m_record = QStringLiteral("Lease '%1'").arg(Str(l, "Name"));
  xmlNodePtr ti = AddElement(job, "TenureInterest", true);
  m_log.AddMessage(QStringLiteral("Attribute TenureInterest.Reference not supported"));
  m_log.AddMessage(QStringLiteral("Attribute TenureInterest.ReviewPercentage not supported - set to 100.0%"));
  if (Int(l, "StartDate") != 0) SetAttr(ti, "LeaseStartDate", FieldDateToStr(l, "StartDate"));
  if (Int(l, "ExpiryDate") != 0) {
    SetAttr(ti, "LeaseExpiryDate", FieldDateToStr(l, "ExpiryDate"));
    SetAttr(ti, "ReletDate", FieldDateToStr(l, "ExpiryDate"));
  }
  SetAttr(ti, "ReviewFrequency", QString::number(Int(l, "Frequency")));
  SetNumber(ti, "ReviewPercentage", 100, 5);
  SetNumber(ti, "HeadRentPercentage", Num(l, "FixedRate"), 5, QStringLiteral("FixedRate"));
  SetAttr(ti, "Title", Int(l, "Tenure") != 0 ? QStringLiteral("2") : QStringLiteral("1"));
}

void Pisces16Writer::WriteCapitalAdjustments(xmlNodePtr job) {
  PDataSet* cost = m_kelvo.CostTable();
  // Two runs over the same table put the type 2 records before those of type 3, each with the
  // result list that belongs to its type.
  for (int type : {2, 3}) {
    PCapitalInterface* list = type == 2 ? m_kelvo.CapitalExpenditureList() : m_kelvo.CapitalReceiptList();
    int j = 0;
    ForEachRecord(cost, [&] {
      if (Int(cost, "Type") != type) return;
      m_record = QStringLiteral("Cost '%1'").arg(Str(cost, "Name"));
      xmlNodePtr x = AddElement(job, "CapitalAdjustment");
      SetNodeText(x, Str(cost, "Name"));
      SetAttrIf(x, "StartDate", FieldDateToStr(cost, "StartDate"));
      SetAttrIf(x, "EndDate", FieldDateToStr(cost, "EndDate"));
      // The sign is turned, so a positive amount in the table comes out negative. The general form
      // keeps small fractions: 1234.5678 is written as -1234.5678, where three decimals would
      // round it.
      SetNumber(x, "Amount", -Num(cost, "Amount"), kGeneral);
      SetNumber(x, "DiscountRate", Num(cost, "DiscountRate"), 3, QStringLiteral("DiscountRate"));
      SetAttr(x, "InflationApplies", (Int(cost, "Flags") & 1) ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
      SetAttr(x, "InflationProfileIndex", QStringLiteral("1"));
      // The lists are matched by position among the records of one type. With the types 2, 3, 2 in
      // the table, the two type 2 records take values 0 and 1. A missing or short list gives 0.
      const double value = list && j < list->GetCount() ? list->GetValue(j) : 0;
      SetNumber(x, "NetPresentValue", -value, 3);
      // Must stay after the type test at the top: counting records of other types would pair the
      // later ones with the wrong value.
      ++j;
    });
  }
}

void Pisces16Writer::WriteRevenueAdjustments(xmlNodePtr job) {
  PDataSet* cost = m_kelvo.CostTable();
  ForEachRecord(cost, [&] {
    const int type = Int(cost, "Type");
    if (type != 0 && type != 1) return;
    m_record = QStringLiteral("Cost '%1'").arg(Str(cost, "Name"));
    xmlNodePtr x = AddElement(job, "RevenueAdjustment");
    SetNodeText(x, Str(cost, "Name"));
    SetAttrIf(x, "StartDate", FieldDateToStr(cost, "StartDate"));
    SetAttrIf(x, "EndDate", FieldDateToStr(cost, "EndDate"));
    SetNumber(x, "Amount", -Num(cost, "Amount"), 3);
    // The same figure as Amount, but here the refusal has to be told the field's name, as it
    // differs from the attribute's.
    SetNumber(x, "ExplicitAmount", -Num(cost, "Amount"), 3, QStringLiteral("Amount"));
    m_log.AddMessage(QStringLiteral("RevenueAdjustment.Recoverable not supported - set to \"FALSE\""));
    m_log.AddMessage(QStringLiteral("RevenueAdjustment.Frequency not supported - set to \"A\""));
    SetAttr(x, "Recoverable", QStringLiteral("FALSE"));
    SetAttr(x, "Frequency", QStringLiteral("A"));
    SetAttr(x, "Basis", type == 0 ? QStringLiteral("1") : QStringLiteral("2"));
  });
}

// Must come after WriteProperty, since elements counted later would be missing from the tally.
// CheckSum is made with xmlNewChild, not AddElement, so it has no ID and does not count itself.
// The tally lives in the log and is not cleared here.
void Pisces16Writer::EndDocument() {
  xmlNodePtr checksum = xmlNewChild(m_root, nullptr, X("CheckSum"), nullptr);
  const PiscesMap& map = m_log.Map();
  for (int i = 0; i < map.Count(); ++i) {
    const QByteArray name = map.Item(i).name.toUtf8();
    SetAttr(checksum, name.constData(), QString::number(map.Item(i).count));
  }
}

// Returns false before BeginDocument has made a root or when libxml2 gives no buffer, and then
// leaves *out as it was. The tree is not changed, so it can be called again.
bool Pisces16Writer::SaveToBuffer(QByteArray* out) {
  if (!m_root) return false;
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(m_doc, &buffer, &size, "UTF-8", 1);
  if (!buffer) return false;
  *out = QByteArray(reinterpret_cast<const char*>(buffer), size);
  // QByteArray has copied the bytes by now. The buffer came from libxml2 and has to go back
  // through xmlFree.
  xmlFree(buffer);
  return true;
}

}  // namespace pisces
