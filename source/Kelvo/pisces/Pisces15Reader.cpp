/*
 * Turns a Pisces XML document into the records of a valuation: property, tenants, capitalisation
 * types, head leases and costs. Load streams the document, keeps the listed properties as copied
 * subtrees and sorts them by name; ReadProperty expands one and fills the tables of the given
 * TKelvo. Floors are read before units, whose areas look them up, and units before cap rates and
 * growth, which find their unit in m_units. Two labels, set for the scope of a unit, let warnings
 * and refusals say where they arose. A text cut to fit is warned of; a value that cannot be stored
 * throws, and ReadProperty logs it and returns false.
 */
#include "Pisces15Reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "DateText.h"
#include "FigureRanges.h"
#include "Kelvo.h"
#include "KelvoDLL.h"
#include "PiscesConvert.h"

namespace pisces {

namespace {

constexpr int kAreaRows = 30;      // area rows of a Tenant record
constexpr int kRentSteps = 10;     // Date1..Date10, Amount1..Amount10
constexpr int kDescriptionChars = 31;  // a Tenant Description holds 31 characters

// A read refused with its place already named (Pisces15Reader::Refuse).
class EPlacedRefusal final : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

constexpr int kPurchasersCosts = 5;  // PurchDesc1..PurchDesc5 of the Property record

// "<text>: <place>.", without a doubled full stop.
QString WithPlace(QString text, const QString& place) {
  // The full stop moves behind the place: "Bad value." at property "X" becomes "Bad value:
  // property "X".".
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text + QStringLiteral(": ") + place + QLatin1Char('.');
}

// The characters each engine text field the reader fills can hold (its
// stored size less the closing NUL), by name without a row number.
constexpr struct {
  // Compared exactly, after TextFieldChars has taken the row number off, so Address1 to Address4
  // all use the entry Address.
  const char* name;
  int chars;
} kTextFieldChars[] = {
    {"Name", 63},       {"Number", 15},   {"Address", 47},      {"Postcode", 31},   {"Country", 31},
    {"Fund", 79},       {"Region", 79},   {"Portfolio", 79},    {"Sector", 31},     {"Type", 79},
    {"Notes", 2047},    {"Currency", 19}, {"PurchDesc", 19},    {"Freeholder", 31}, {"HeadRent", 31},
    {"ActivityCode", 31}, {"Remarks", 79}, {"ActionName", 31},  {"Note", 1023},     {"Floor", 15},
    {"Description", kDescriptionChars},
};

// Strips the trailing digits and looks the rest up: PurchDesc3 becomes PurchDesc and gives 19. A
// new text field written through SetText or SetFileText needs an entry in the table first.
int TextFieldChars(const QString& fieldName) {
  qsizetype end = fieldName.size();
  while (end > 0 && fieldName[end - 1].isDigit()) --end;
  const QString base = fieldName.left(end);
  for (const auto& f : kTextFieldChars)
    if (base == QLatin1String(f.name)) return f.chars;
  // Means a wrong name in the calling code, not bad input. As a std::exception it still ends the
  // read with a message in ReadProperty.
  throw std::logic_error("no size known for the text field " + fieldName.toStdString());
}

// Stores without a range check, so a figure of the file must have passed Figure or InRange before
// it comes here.
void SetNumber(PDataSet* table, const char* name, double value) { Field(table, name)->SetAsFloat(value); }
// For values the reader chooses itself (flags, kinds), which every integer
// field holds; figures of the file go through Pisces15Reader::SetWhole.
void SetInteger(PDataSet* table, const char* name, int value) { Field(table, name)->SetAsInteger(value); }

QString Text(PDataSet* table, const char* name) { return TKelvo::FieldAsString(Field(table, name)); }

// Accepts the ASCII digits 0 to 9 and nothing else: a sign, a decimal point, an inner blank or a
// digit of another script makes it false, and so does an empty text.
bool IsAllDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// What an engine text field of `chars` characters keeps of `text`: '?' for
// each character outside Windows-1252, and its first `chars` characters.
QString Fitted(const QString& text, int chars) { return FromWindows1252(ToEngineText(text).left(chars)); }

// Goes to a record by its handle; false (nothing to do) when it is gone.
bool GotoRecord(PDataSet* table, void* handle) { return handle && table->GotoRecord(handle); }

// Holds a text for the time of a scope, and empties it after, however the
// scope is left.
class TScopedLabel final {
 public:
  // Overwrites the target without remembering what it held. Two nested scopes on the same string
  // would leave it empty once the inner one ends, so each label is set at one level at a time.
  TScopedLabel(QString& target, const QString& value) : m_target(target) { m_target = value; }
  // Runs during the unwinding of a refusal too. Refuse has put the place into its text before it
  // throws, so the clearing takes nothing from the message.
  ~TScopedLabel() { m_target.clear(); }
  TScopedLabel(const TScopedLabel&) = delete;
  TScopedLabel& operator=(const TScopedLabel&) = delete;

 private:
  QString& m_target;
};

// How the log names each unit of a job: by its Index when no other unit of
// the job has the same, else by its position (from 1) among them.
std::vector<QString> UnitLabels(const std::vector<XmlElement>& units) {
  // Two passes are needed, as an Index is known to be unique only after all units are counted.
  // Units with the indexes 1, 2, 2 and none are named "unit 1", then "the unit in position 2", "3"
  // and "4".
  QHash<QString, int> uses;
  for (const XmlElement& u : units) ++uses[u.Attr("Index").trimmed()];
  std::vector<QString> labels;
  labels.reserve(units.size());
  for (size_t k = 0; k < units.size(); ++k) {
    const QString index = units[k].Attr("Index").trimmed();
    labels.push_back(!index.isEmpty() && uses.value(index) == 1
                         ? QStringLiteral("unit ") + MessageExcerpt(index)
                         : QStringLiteral("the unit in position %1").arg(k + 1));
  }
  return labels;
}

// "unit 3 (tenant "Acme Stores")": a unit as a refusal names it.
QString UnitPlace(const QString& label, const XmlElement& interest) {
  // The tenant's name is added because an index alone says little to a user; without an Interest
  // or a name the label stands by itself.
  const QString tenant = interest.Attr("TenantName").trimmed();
  return tenant.isEmpty() ? label : QStringLiteral("%1 (tenant \"%2\")").arg(label, MessageExcerpt(tenant));
}

}  // namespace

// No value means the version can be read. 1.4 and 1.5 must match exactly, so 1.5.1 or an empty
// version is refused with its own text, while whatever begins with 1.6 gets one fixed message.
std::optional<QString> VersionRefusal(const QString& version) {
  if (version == QLatin1String("1.4") || version == QLatin1String("1.5")) return std::nullopt;
  if (version.left(3) == QLatin1String("1.6")) return QStringLiteral("Version 1.6.1 not supported.");
  return QStringLiteral("Version ") + version + QStringLiteral(" not supported.");
}

// An empty result stands both for a document that does not parse and for one that gives no
// version. The parser's error text is dropped here; Load logs it when it meets the same failure.
QString ReadPiscesVersion(std::span<const char> bytes) {
  QString error;
  const std::unique_ptr<XmlDocument> doc = XmlDocument::Parse(bytes, &error);
  QString version;
  if (!doc) return version;
  // Elements at any depth are looked at and the name is matched without regard to case. If several
  // carry a Version, the last one visited wins, since each overwrites the one before.
  doc->ForEachElement([&](const XmlElement& e) {
    if (e.Name().compare(QLatin1String("Pisces"), Qt::CaseInsensitive) == 0 && e.HasAttr("Version"))
      version = e.Attr("Version");
  });
  return version;
}

Pisces15Reader::Pisces15Reader(PiscesLog& log, Pisces15ReaderOptions options)
    : m_log(log), m_options(std::move(options)) {}

Pisces15Reader::~Pisces15Reader() = default;

namespace {

// How the property list names a Property element: its own text, else its
// address's SecondaryAddressableObject, else its Street.
QString ListedName(const XmlElement& p) {
  // The order differs from the one ReadPropertyNode uses for the Name of the Property record,
  // which tries SecondaryAddressableObject first. A property with the text "Unit A" and the
  // secondary name "Suite 2" is listed as Unit A and stored as Suite 2.
  QString name = p.NodeText();
  if (name.isEmpty()) {
    const XmlElement a = p.Child("Address");
    if (a) {
      name = a.Attr("SecondaryAddressableObject").trimmed();
      if (name.isEmpty()) name = a.Attr("Street").trimmed();
    }
  }
  return name;
}

bool IsNamed(const XmlElement& e, const char* name) { return e.Name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0; }

// Load's handler. The listed properties are the Property children of the
// root's first Group, or of the root when it has no Group: each is copied
// out whole as it ends and dropped from the document, so the file is never
// held parsed whole. What stays is the root, that Group and the root's first
// Checksum (with its content), the checksum's source. Every element is
// counted.
class PropertyCollector final : public XmlStreamHandler {
 public:
  // Holds copies, so an entry outlives the element it came from, which leaves the document as soon
  // as Ended returns.
  struct Listed {
    QString name;
    XmlSubtree property;
  };

  // The role of an element follows from the role of its parent, which is the top of m_open, and
  // from its own name. What is no part of the listed properties or the checksum becomes kOther,
  // and so does all below it.
  void Started(const XmlElement& e) override {
    counts.Add(e.Name());
    Role role = Role::kOther;
    // An empty stack means that no element is open, so this one is the root.
    if (m_open.empty()) {
      role = Role::kRoot;
    } else {
      switch (m_open.back()) {
        case Role::kRoot:
          // With Property A, Group {B}, Property C and Group {D} under the root, B alone is
          // listed: A is dropped when the first Group begins, and m_groupSeen keeps out C and the
          // second Group.
          if (!m_groupSeen && IsNamed(e, "Group")) {
            // Properties of the root met before are not listed after all.
            m_groupSeen = true;
            listed.clear();
            role = Role::kGroup;
          } else if (!m_groupSeen && IsNamed(e, "Property")) {
            role = Role::kProperty;
          } else if (!m_checksumSeen && IsNamed(e, "Checksum")) {
            // Later Checksum elements of the root fall to kOther and are dropped, so that
            // CheckChecksum finds the first.
            m_checksumSeen = true;
            role = Role::kChecksum;
          }
          break;
        case Role::kGroup:
          if (IsNamed(e, "Property")) role = Role::kProperty;
          break;
        case Role::kProperty:
        case Role::kChecksum:
        case Role::kInside:
          // Content stays with its Property or Checksum. A Property nested in another is therefore
          // part of the outer one and gets no entry of its own in the list.
          role = Role::kInside;
          break;
        case Role::kOther:
          break;
      }
    }
    // Pushed for every element, whatever its role, so that the pop in Ended meets the role of the
    // same element.
    m_open.push_back(role);
  }

  // Tells the stream whether the ended element stays in the document. Children of a Property must
  // answer true although the Property itself is dropped, because the copy is made when the
  // Property ends and would otherwise be hollow.
  bool Ended(const XmlElement& e) override {
    const Role role = m_open.back();
    m_open.pop_back();
    // Copied here and not in Started, as the children are complete only now, and before the return
    // value lets the element go.
    if (role == Role::kProperty) listed.push_back({ListedName(e), XmlSubtree::Copy(e)});
    return role != Role::kProperty && role != Role::kOther;
  }

  // Includes the elements that are dropped, so the counts describe the whole document and not just
  // what is kept of it.
  PiscesMap counts;
  std::vector<Listed> listed;  // in document order

 private:
  // kInside marks content to keep until its Property or Checksum ends, kOther content to drop as
  // it ends; the rest mark single places in the tree.
  enum class Role { kRoot, kGroup, kChecksum, kProperty, kInside, kOther };
  std::vector<Role> m_open;  // of the elements begun and not yet ended
  bool m_groupSeen = false;
  bool m_checksumSeen = false;
};

}  // namespace

PiscesReader::LoadResult Pisces15Reader::Load(std::span<const char> bytes) {
  PropertyCollector collector;
  QString error;
  // Returns the reduced document, which CheckChecksum needs later; the properties are in the
  // collector by then and no longer in the document.
  m_doc = XmlDocument::Stream(bytes, collector, &error);
  if (!m_doc) {
    m_log.AddError(error);
    return LoadResult::kMalformed;
  }
  // Added only after the stream has reached its end, so a malformed document leaves no partial
  // counts in the log's map.
  for (int i = 0; i < collector.counts.Count(); ++i)
    m_log.Map().Add(collector.counts.Item(i).name, collector.counts.Item(i).count);
  m_properties.clear();
  m_properties.reserve(collector.listed.size());
  for (PropertyCollector::Listed& p : collector.listed) m_properties.push_back({p.name, std::move(p.property)});
  // Sorted without regard to case, and stable, so that properties of the same name keep their
  // document order. The index ReadProperty takes is a position in this sorted list, the same as in
  // PropertyNames.
  std::stable_sort(m_properties.begin(), m_properties.end(), [](const PropertyEntry& a, const PropertyEntry& b) {
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  // A well-formed document without a listed property is no error in the log: the caller learns of
  // it from the result.
  return m_properties.empty() ? LoadResult::kNoProperties : LoadResult::kLoaded;
}

QStringList Pisces15Reader::PropertyNames() const {
  QStringList names;
  for (const PropertyEntry& p : m_properties) names.append(p.name);
  return names;
}

// Needs Load to have run, since it reads the Checksum from the document kept there. With no
// document it reports the same as for a missing element.
void Pisces15Reader::CheckChecksum() {
  const XmlElement checksum = m_doc ? m_doc->Root().Child("Checksum") : XmlElement();
  if (!checksum) {
    m_log.AddError(QStringLiteral("No checksum element"));
    return;
  }
  static const char* const kNames[] = {"Group",     "Property", "Job", "Unit", "TenureInterest", "Interest",
                                       "CapitalValuationMethod", "DCFValuationMethod"};
  for (const char* name : kNames) {
    int declared = 0;
    // Caught inside the loop, so that one number out of range does not stop the check of the other
    // names.
    try {
      declared = LenientInteger(checksum.Attr(name));
    } catch (const EConvertError&) {
      declared = -1;  // out of range: can match no count
    }
    m_log.CheckCount(QLatin1String(name), declared);
  }
}

// Works on the list Load made and gives false, with a message in the log, for a bad index or a
// refused read. After a false result the valuation may hold a part of the property.
bool Pisces15Reader::ReadProperty(int index, TKelvo& kelvo) {
  if (index < 0 || index >= PropertyCount()) {
    m_log.AddMessage(QStringLiteral("List index out of bounds (%1)").arg(index));
    return false;
  }
  m_kelvo = &kelvo;
  m_propertyName = m_properties[static_cast<size_t>(index)].name;
  // The former element came from the document that m_current is about to replace, so it is let go
  // first. If Expand throws, the place then names the new property by its listed name and not by
  // the reference of the one read before.
  m_propertyElement = XmlElement();
  try {
    // Only the property read is held parsed, and only while it is read.
    m_current = m_properties[static_cast<size_t>(index)].property.Expand();
    m_propertyElement = m_current->Root();
    ReadPropertyNode(m_propertyElement);
    return true;
  } catch (const std::exception& e) {
    // Every refusal of the read names its place; anything else (an engine
    // table's error) names the property at least.
    QString text = QString::fromUtf8(e.what());
    // A placed refusal must not get a second place. For any other error the unit labels are empty
    // again by now, cleared as their scopes were left, so the place names the property alone.
    if (!dynamic_cast<const EPlacedRefusal*>(&e)) text = WithPlace(text, Place(XmlElement(), nullptr));
    m_log.AddMessage(text);
    m_unitLabel.clear();
    m_unitPlace.clear();
    // What was posted stays; a pending edit or insert is dropped so the
    // valuation can be used (and read into) again.
    for (PDataSet* t : {kelvo.PropertyTable(), kelvo.TenantTable(), kelvo.CaptypeTable(), kelvo.LeaseTable(),
                        kelvo.CostTable()})
      if (t->GetState() != 0) t->Cancel();
    return false;
  }
}

// Ends in a comma and a blank, so what follows must carry the sentence on: In property "High
// Street", unit 3, Tenant Name "..." is longer than 63 characters. It uses m_unitLabel, which is
// set while a unit's own tenant is written; m_unitPlace covers more of the read and serves
// refusals.
QString Pisces15Reader::WarningPlace() const {
  QString place = QStringLiteral("In property \"%1\", ").arg(MessageExcerpt(m_propertyName));
  if (!m_unitLabel.isEmpty()) place += m_unitLabel + QStringLiteral(", ");
  return place;
}

// The result is both a word for messages and the key under which EditorRange is asked for limits.
// A table that is none of the four compared is taken for the cost table, so a further table would
// need a line of its own.
const char* Pisces15Reader::RecordKind(PDataSet* table) const {
  if (table == m_kelvo->PropertyTable()) return "Property";
  if (table == m_kelvo->TenantTable()) return "Tenant";
  if (table == m_kelvo->CaptypeTable()) return "Captype";
  if (table == m_kelvo->LeaseTable()) return "Lease";
  return "Cost";
}

// Files come from other programs and cannot be corrected by the user: a
// text the engine cannot hold whole is kept as far as it goes, as the
// engine itself would keep it, and the user is told what was lost.
QString Pisces15Reader::KeepWhatFits(const char* record, const QString& field, const QString& text, int chars,
                                     const QString& also, int quoted) {
  // Converted before it is measured, so that the length compared with the limit is that of the
  // stored bytes.
  QByteArray kept = ToEngineText(text);  // one character a byte
  QStringList lost;
  if (kept.size() > chars) {
    // A text of 34 characters for a field of 31 gives 3, reported as "its last 3 characters were
    // cut".
    const qsizetype cut = kept.size() - chars;
    lost << QStringLiteral("is longer than %1 characters: ").arg(chars) +
                (cut == 1 ? QStringLiteral("its last character was cut")
                          : QStringLiteral("its last %1 characters were cut").arg(cut));
    kept.truncate(chars);
  }
  // Looks at the kept part alone. Characters that were cut off are reported as cut and not a
  // second time as replaced.
  const QString outside = CharsOutsideWindows1252(text.left(kept.size()));
  if (!outside.isEmpty())
    lost << QStringLiteral("holds characters outside the Windows-1252 code page, each stored as \"?\": ") + outside;
  if (!lost.isEmpty()) {
    // Both kinds of loss go into one warning, joined by "; it ", so a field written once is warned
    // of at most once.
    QString warning = WarningPlace() + QStringLiteral("%1 %2 \"%3\" %4.")
                                           .arg(QLatin1String(record), field, MessageExcerpt(text, quoted),
                                                lost.join(QStringLiteral("; it ")));
    if (!also.isEmpty()) warning += QLatin1Char(' ') + also;
    m_log.AddWarning(warning);
  }
  // Converted back so that the caller gets the text as stored, with "?" in place of what the code
  // page lacks.
  return FromWindows1252(kept);
}

// Takes the field itself and not its name, so that it can serve numbered rows such as Description
// 7. The size and the name in a warning both come from the field.
void Pisces15Reader::SetFileText(PDataSet* table, PField* field, const QString& text) {
  const QString name = QString::fromLatin1(field->GetName());
  TKelvo::SetFieldString(field, KeepWhatFits(RecordKind(table), name, text, TextFieldChars(name)));
}

void Pisces15Reader::SetText(PDataSet* table, const char* name, const QString& text) {
  SetFileText(table, Field(table, name), text);
}

// The engine links a tenant to a Captype record by the exact name: a name
// cut in the shorter ActionName1 alone would link the tenant to nothing,
// and two names cut alike would join two types into one (both tenants at
// the rates read last) or, two records sharing the name, make each tenant a
// member of both (every income counted twice).
QString Pisces15Reader::NewCaptypeName(const QString& text, bool ownType) {
  // Gives a name of at most this length. A category that fits whole is returned unchanged, even if
  // a record has that name, since sharing is then intended; a cut name, or the type of a unit's
  // own rates, must be free. The caller has to insert the record before the next call, or the same
  // name could be given out twice.
  const int chars = TextFieldChars(QStringLiteral("ActionName"));
  const QString kept = Fitted(text, chars);
  // False for a text that was cut and also for one in which a character became "?", as two
  // different texts can become alike in both ways.
  const bool whole = kept == text;
  if (whole && !ownType) return kept;
  PDataSet* captypes = m_kelvo->CaptypeTable();
  // Looks at records that exist and at whole categories whose units may still be to come. Without
  // the second test, a cut name could take the name of a category read later.
  const auto taken = [&](const QString& name) {
    return m_wholeCategories.contains(name) || TKelvo::FindRecordByName(captypes, name) != nullptr;
  };
  QString name = kept;
  for (int n = 2; taken(name); ++n) {
    const QString suffix = QStringLiteral("~%1").arg(n);
    // The suffix replaces the end of the name so that the length stays within the limit. With 31
    // characters kept, "~2" follows the first 29 and "~10" the first 28; a short name such as
    // "Acme" becomes "Acme~2".
    name = kept.left(chars - suffix.size()) + suffix;
  }
  const QString apart = QStringLiteral("\"%1\" is the name of another capitalisation type already, so it is named "
                                       "\"%2\" in its Captype record and in the ActionName1 of its tenants, a type "
                                       "of its own.")
                            .arg(kept, name);
  // Quoted whole (up to a limit): names cut alike differ only at their end.
  constexpr int kQuoted = 120;
  // Called for its warning alone; the text it returns is not needed, as name is settled already.
  if (!whole)
    KeepWhatFits("Tenant", QStringLiteral("ActionName1"), text, chars,
                 name == kept ? QStringLiteral("Its Captype record is named the same, so that the two still match.")
                              : QStringLiteral("As kept, ") + apart,
                 kQuoted);
  else if (name != kept)
    m_log.AddWarning(WarningPlace() + QStringLiteral("the capitalisation type of a unit's own rates: ") + apart);
  return name;
}

QString Pisces15Reader::Place(const XmlElement& e, const char* attribute) const {
  const QString reference = m_propertyElement.Attr("Reference").trimmed();
  QString place = QStringLiteral("property ");
  if (!reference.isEmpty()) place += MessageExcerpt(reference) + QLatin1Char(' ');
  place += QLatin1Char('"') + MessageExcerpt(m_propertyName) + QLatin1Char('"');
  if (!m_unitPlace.isEmpty()) place += QStringLiteral(", ") + m_unitPlace;
  if (e) {
    place += QStringLiteral(", ") + e.Name();
    if (attribute) place += QLatin1Char('.') + QLatin1String(attribute);
  }
  // Without an element of its own the place takes the line of the Property. A line that is not
  // above 0 is not shown.
  const int line = (e ? e : m_propertyElement).Line();
  if (line > 0) place += QStringLiteral(", line %1").arg(line);
  return place;
}

// Does not return. ConvertAt and FindUnit rely on that and have no return value after the call.
// The place is worked out here, while the labels of the unit are still set.
void Pisces15Reader::Refuse(const QString& text, const XmlElement& e, const char* attribute) const {
  throw EPlacedRefusal(WithPlace(text, Place(e, attribute)).toStdString());
}

// For dates the read cannot do without: an unreadable text ends the read here, where SetDate warns
// and goes on. The second check catches a real date that a date field cannot store.
QDate Pisces15Reader::DateAt(const XmlElement& e, const char* attribute) const {
  const QString text = e.Attr(attribute);
  const QDate d = SafeStrToDate(text);
  if (!d.isValid()) Refuse(QStringLiteral("'%1' is not a valid date").arg(MessageExcerpt(text)), e, attribute);
  if (const QString problem = kelvo::StoredDateProblem(d); !problem.isEmpty())
    Refuse(QStringLiteral("'%1' is not a valid date (%2)").arg(MessageExcerpt(text), problem), e, attribute);
  return d;
}

template <typename Convert>
auto Pisces15Reader::ConvertAt(const XmlElement& e, const char* attribute, Convert convert) const {
  try {
    // Only conversion errors get the place of the attribute here; any other exception passes
    // through unchanged and is given the property's place in ReadProperty.
    return convert(e.Attr(attribute));
  } catch (const EConvertError& error) {
    Refuse(QString::fromUtf8(error.what()), e, attribute);
  }
}

bool Pisces15Reader::StrictBoolAt(const XmlElement& e, const char* attribute) const {
  return ConvertAt(e, attribute, StrictBool);
}

bool Pisces15Reader::WordBoolAt(const XmlElement& e, const char* attribute) const {
  return ConvertAt(e, attribute, WordBool);
}

// Reads without a warning about how the number is written. Integer adds those warnings and is used
// where the value itself is stored or decides something.
int Pisces15Reader::IndexAt(const XmlElement& e, const char* attribute) const {
  return ConvertAt(e, attribute, LenientInteger);
}

Period Pisces15Reader::PeriodAt(const XmlElement& e, const char* attribute) const {
  return ConvertAt(e, attribute, StrToPeriod);
}

// Returns the figure after the check but stores nothing, so a caller can calculate with it or
// change its sign first. Since the field serves only to find the range, a numbered field is named
// without its row, as in "Area".
double Pisces15Reader::Figure(const XmlElement& e, const char* attribute, PDataSet* table, const char* field) {
  const double value = Number(e, attribute);
  // No range means that no limit is checked here, not that the figure is refused.
  const TNumberRange* range = EditorRange(RecordKind(table), field);
  if (range && !InRange(*range, value)) Refuse(OutsideRange(*range, value, e.Attr(attribute).trimmed()), e, attribute);
  return value;
}

void Pisces15Reader::SetFigure(PDataSet* table, const char* field, const XmlElement& e, const char* attribute) {
  SetNumber(table, field, Figure(e, attribute, table, field));
}

// For figures worked out from others, which the file does not hold as text. The parameter what
// therefore names the calculation in the refusal, where Figure would quote the attribute.
void Pisces15Reader::CheckFigure(PDataSet* table, const char* field, double value, const QString& what,
                                 const XmlElement& e, const char* attribute) const {
  const TNumberRange* range = EditorRange(RecordKind(table), field);
  if (range && !InRange(*range, value))
    Refuse(what + QStringLiteral(" is outside the range ") + RangeText(*range), e, attribute);
}

void Pisces15Reader::WarnAttribute(const XmlElement& e, const char* attribute, const QString& what) {
  m_log.AddWarning(WarningPlace() + QStringLiteral("%1.%2 \"%3\" %4")
                                        .arg(e.Name(), QLatin1String(attribute), MessageExcerpt(e.Attr(attribute)), what));
}

// A number that is not written cleanly is used as far as it can be read, and the user is told the
// value. The warning comes with each call, so an attribute needed twice is read once and its value
// kept.
double Pisces15Reader::Number(const XmlElement& e, const char* attribute) {
  const QString text = e.Attr(attribute);
  const double value = LenientNumber(text);
  if (!ReadsAsWritten(text))
    WarnAttribute(e, attribute,
                  QStringLiteral("cannot be read as written: it is read as %1.").arg(QString::number(value, 'g', 15)));
  return value;
}

// Gives one warning at most. A text such as 2.5, once it passes as readable, fails the second test
// because the number it gives equals no integer.
int Pisces15Reader::Integer(const XmlElement& e, const char* attribute) {
  const QString text = e.Attr(attribute);
  const int value = IndexAt(e, attribute);
  if (!ReadsAsWritten(text))
    WarnAttribute(e, attribute, QStringLiteral("cannot be read as written: it is read as %1.").arg(value));
  else if (LenientNumber(text) != value)
    WarnAttribute(e, attribute, QStringLiteral("is not a whole number: it is read as %1.").arg(value));
  return value;
}

void Pisces15Reader::SetPeriodYears(PDataSet* table, const char* name, const XmlElement& e, const char* attribute) {
  const QString text = e.Attr(attribute);
  const Period period = PeriodAt(e, attribute);
  // Stored before any warning about dropped months, so a refused number of years ends the read
  // with the refusal alone.
  SetWhole(table, name, period.years, e, attribute,
           QStringLiteral("%1 %2").arg(period.years).arg(period.years == 1 ? QStringLiteral("year") : QStringLiteral("years")));
  // A period of 5 years and 6 months stores 5 and warns. Without months, days or a slash of either
  // kind the text is a plain number, and Integer is called for its warnings, its result unused.
  if (period.months != 0 || period.days != 0)
    WarnAttribute(e, attribute,
                  QStringLiteral("gives months or days, which a period of whole years drops: it is read as %1 %2.")
                      .arg(period.years)
                      .arg(period.years == 1 ? QStringLiteral("year") : QStringLiteral("years")));
  else if (!text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\')))
    Integer(e, attribute);  // years alone: a lenient integer, told as one
}

// The value is a long long so that a caller's arithmetic cannot overflow before the checks. It
// must pass two of them: the range of the editor, if there is one, and what the integer type of
// the field can hold.
void Pisces15Reader::SetWhole(PDataSet* table, const char* name, long long value, const XmlElement& e,
                              const char* attribute, const QString& read) {
  PField* field = Field(table, name);
  const QString text = MessageExcerpt(e.Attr(attribute).trimmed());
  // The two forms keep the sentence whole: "'500' is outside the range ..." or, with a value for
  // read, "'500' gives 500 years, which is outside the range ...".
  const QString quoted = read.isEmpty() ? QStringLiteral("'%1'").arg(text)
                                        : QStringLiteral("'%1' gives %2, which").arg(text, read);
  const TNumberRange* range = EditorRange(RecordKind(table), name);
  if (range && !InRange(*range, static_cast<double>(value)))
    Refuse(quoted + QStringLiteral(" is outside the range ") + RangeText(*range), e, attribute);
  if (!FieldHoldsInteger(field, value))
    Refuse(quoted + QStringLiteral(" is out of range: %1 %2 holds %3")
                        .arg(QLatin1String(RecordKind(table)), QLatin1String(name), IntegerFieldRange(field)),
           e, attribute);
  // The cast loses nothing, as FieldHoldsInteger has accepted the value by now.
  field->SetAsInteger(static_cast<int>(value));
}

void Pisces15Reader::SetDate(PDataSet* table, const char* name, const XmlElement& e, const char* attribute) {
  const QString text = e.Attr(attribute);
  const QString t = text.trimmed();
  // A lone "-" leaves the field as it is and gives no warning.
  if (t == QLatin1String("-")) return;
  // Empty stores no date and "+" keeps the field, as the exchange means;
  // a date in brackets is a date too.
  if (!t.isEmpty() && t != QLatin1String("+")) {
    QString bare = t;
    // Removes every bracket and not just the outer pair: [01/02/2020] is checked as 01/02/2020. A
    // text that does not begin with a bracket is checked as it stands.
    if (bare.startsWith(QLatin1Char('['))) bare.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    const QDate date = SafeStrToDate(bare);
    if (!date.isValid())
      WarnAttribute(e, attribute, QStringLiteral("is no date: %1 %2 is not read from it.")
                                      .arg(QLatin1String(RecordKind(table)), QLatin1String(name)));
    else if (const QString problem = kelvo::StoredDateProblem(date); !problem.isEmpty())
      Refuse(QStringLiteral("'%1' is not a valid date (%2)").arg(MessageExcerpt(text), problem), e, attribute);
  }
  // Gets the text as the file has it, blanks and brackets included; bare serves the check alone.
  // This is reached after the "is no date" warning too.
  SetFieldDateFromStr(table, name, text);
}

// Leaves the valuation untouched and only notes in the log that the file holds something the read
// passes over. Nothing is said when the attribute is absent.
void Pisces15Reader::IgnoreAttribute(const XmlElement& e, const char* attribute, const char* note) {
  if (e.HasAttr(attribute))
    m_log.AddMessage(QStringLiteral("Attribute ignored: ") + e.Name() + "." + QLatin1String(attribute) + ". " +
                     QLatin1String(note));
}

void Pisces15Reader::IgnoreElement(const XmlElement& e, const char* child, const char* note) {
  if (e.HasChild(child))
    m_log.AddMessage(QStringLiteral("Element ignored: ") + QLatin1String(child) + ". " + QLatin1String(note));
}

void Pisces15Reader::ReadPropertyNode(const XmlElement& p) {
  // The entries hold elements and record handles of the property read before. They must be gone
  // before a lookup by index or category could find one of them.
  m_units.clear();
  m_floors.clear();
  m_revenueAdjustments.clear();  // each property imports its own adjustments
  const XmlElement job = p.Child("Job");

  IgnoreElement(p, "EquityShare", "Defaults to 100%");
  QString region, sector, type, portfolio;
  // The Type must match in case. If a kind occurs more than once, the last Category of that kind
  // wins, and other kinds are passed over.
  for (const XmlElement& c : p.Children("Category")) {
    const QString kind = c.Attr("Type");
    if (kind == QLatin1String("Region")) region = c.Attr("Class");
    else if (kind == QLatin1String("Sector")) sector = c.Attr("Class");
    else if (kind == QLatin1String("Primary Use")) type = c.Attr("Class");
    else if (kind == QLatin1String("Portfolio")) portfolio = c.Attr("Class");
  }
  // May be absent. The name is still looked for below, so the lines that follow count on an absent
  // element giving empty texts, which lead on to the next choice.
  const XmlElement a = p.Child("Address");
  QString name = a.Attr("SecondaryAddressableObject").trimmed();
  if (name.isEmpty()) name = p.NodeText();
  if (name.isEmpty()) name = a.Attr("AbbreviatedPropertyAddress").trimmed();
  if (name.isEmpty()) name = a.Attr("Street").trimmed();

  // The read replaces the valuation: without a template file the engine
  // would add the new Property record to what is there.
  m_kelvo->ClearTables();
  // A template cut short is refused: the property starts from the built-in
  // defaults, and the user is told as of a text kept in part.
  if (const QString refused = m_kelvo->NewFromTemplate(m_options.defaultTemplate); !refused.isEmpty())
    m_log.AddWarning(QStringLiteral("In property \"%1\", %2; the property starts from the built-in defaults.")
                         .arg(MessageExcerpt(m_propertyName), refused.left(1).toLower() + refused.mid(1)));
  // Edits the first record, which the template or the built-in defaults have supplied, and inserts
  // none, so the valuation keeps a single Property record.
  PDataSet* prop = m_kelvo->PropertyTable();
  prop->First();
  prop->Edit();
  SetText(prop, "Name", name);
  SetText(prop, "Number", p.Attr("Reference"));
  // Tested before the first use of the Job's content. The tables have been cleared by now, so
  // after this refusal the former valuation is gone.
  if (!job) Refuse(QStringLiteral("'' is not a valid date (no Job gives the valuation date)"), p, nullptr);
  TKelvo::SetFieldDate(prop, "ValuationDate", DateAt(job, "Date"));
  // Without an Address the fields keep what the template gave them; with one, an empty attribute
  // overwrites them with empty text.
  if (a) {
    SetText(prop, "Address1", (a.Attr("PrimaryAddressableObject") + " " + a.Attr("Street")).trimmed());
    SetText(prop, "Address2", a.Attr("Locality").trimmed());
    SetText(prop, "Address3", a.Attr("Town").trimmed());
    SetText(prop, "Address4", a.Attr("PostalCounty").trimmed());
    SetText(prop, "Postcode", a.Attr("Postcode").trimmed());
    SetText(prop, "Country", a.Attr("Country").trimmed());
  }
  SetText(prop, "Fund", p.Attr("Fund"));
  SetText(prop, "Region", region);
  SetText(prop, "Portfolio", portfolio);
  SetText(prop, "Sector", sector);
  SetText(prop, "Type", type);
  if (p.HasChild("Note")) SetText(prop, "Notes", p.Child("Note").NodeText());
  SetText(prop, "Currency", p.Attr("Currency"));
  SetInteger(prop, "AreaType", p.Attr("Dimensions") == QLatin1String("M") ? 1 : 0);
  prop->Post();

  for (const XmlElement& t : job.Children("TenureInterest")) ReadTenureInterest(t);
  for (const XmlElement& x : p.Children("CapitalAdjustment")) ReadCapitalAdjustment(x);
  for (const XmlElement& f : p.Children("Floor")) ReadFloor(f);
  const std::vector<XmlElement> units = job.Children("Unit");
  // Categories that keep their names whole are the names' first owners: a
  // name cut to fit gives way to them, whichever unit comes first.
  m_wholeCategories.clear();
  // The conditions mirror ReadUnit: a unit without an Interest makes no Captype record, so its
  // category reserves no name.
  for (const XmlElement& u : units) {
    const QString category = u.Attr("CapitalizationCategory").trimmed();
    if (!category.isEmpty() && u.Child("Job").Child("Interest") &&
        Fitted(category, TextFieldChars(QStringLiteral("ActionName"))) == category)
      m_wholeCategories << category;
  }
  const std::vector<QString> labels = UnitLabels(units);
  for (size_t k = 0; k < units.size(); ++k) ReadUnit(units[k], labels[k]);
  // Must run before ReadUnitCapRates, which points a unit at a record of its own. In the other
  // order, the rates of a category could land in that record and the shared one would be left
  // without them.
  ReadCapRates(job);
  for (size_t k = 0; k < units.size(); ++k) ReadUnitCapRates(units[k], labels[k]);
  for (size_t k = 0; k < units.size(); ++k) ReadUnitGrowth(units[k], labels[k]);
  if (const XmlElement c = job.Child("CapitalValuationMethod")) ReadCapitalMethod(c);
  if (const XmlElement d = job.Child("DCFValuationMethod")) ReadDCFMethod(d);
}

void Pisces15Reader::ReadTenureInterest(const XmlElement& t) {
  IgnoreAttribute(t, "RentStartDate", "Not supported");
  IgnoreElement(t, "Rent", "Not supported");
  // Type 2 alone becomes a Lease record. The messages about ignored parts come first and so appear
  // for the other types too.
  if (Integer(t, "Type") != 2) return;
  PDataSet* lease = m_kelvo->LeaseTable();
  lease->Insert();
  SetInteger(lease, "Tenure", t.Attr("ExpiryDate") == QLatin1String("-") ? 0 : 1);
  int headRentType = 0;
  // The bases 3 and 5 share type 4, and a basis not listed gives 0. The value is provisional: the
  // test before the Post may replace it.
  switch (Integer(t, "LeaseHoldBasis")) {
    case 1: headRentType = 3; break;
    case 3: headRentType = 4; break;
    case 5: headRentType = 4; break;
    case 4: headRentType = 1; break;
    default: headRentType = 0; break;
  }
  SetInteger(lease, "HeadRentType", headRentType);
  SetText(lease, "Name", t.NodeText());
  SetDate(lease, "StartDate", t, "LeaseStartDate");
  SetDate(lease, "ExpiryDate", t, "ExpiryDate");
  SetDate(lease, "NextReview", t, "NextReview");
  SetPeriodYears(lease, "Frequency", t, "ReviewFrequency");
  SetText(lease, "Freeholder", t.Attr("Landlord"));
  // Kept in a variable, as it is both stored and tested below; a second read of the attribute
  // could warn twice.
  const double fixedRate = Figure(t, "HeadRentPercentage", lease, "FixedRate");
  SetNumber(lease, "FixedRate", fixedRate);
  SetFigure(lease, "BasicHeadRent", t, "BaseRent");
  SetFigure(lease, "Allowance", t, "Margin");
  // The first head rent step keeps the file's text; the field reads it.
  SetFileText(lease, Field(lease, "HeadRent", 1), t.Attr("CurrentRent"));
  // With no percentage but a rent the type becomes 1, whatever the basis gave: basis 1 with a
  // percentage of 0 and a CurrentRent of 5000 first stores 3, then 1. The rent is read only if the
  // percentage is 0.
  if (fixedRate == 0 && Number(t, "CurrentRent") != 0) SetInteger(lease, "HeadRentType", 1);
  lease->Post();
}

void Pisces15Reader::ReadUnit(const XmlElement& u, const QString& label) {
  const XmlElement interest = u.Child("Job").Child("Interest");
  // Set before anything of the unit is converted, so that even a bad Index is refused with the
  // unit's place. It also covers the revenue adjustments at the end.
  const TScopedLabel unitPlace(m_unitPlace, UnitPlace(label, interest));
  // A unit without an Interest gets no tenant and no entry in m_units, so later lookups by its
  // index or category do not find it.
  if (interest) {
    UnitInfo info;
    info.unit = u;
    info.interest = interest;
    info.index = IndexAt(u, "Index");
    info.label = label;
    info.place = m_unitPlace;
    info.category = u.Attr("CapitalizationCategory").trimmed();
    // The unit is not in m_units yet, so a match is an earlier unit. Its name is taken over as it
    // was settled then, which matters when the category was cut or given a suffix.
    if (const UnitInfo* same = info.category.isEmpty() ? nullptr : FindUnitByCategory(info.category)) {
      // Units of one category share its Captype record.
      info.captypeName = same->captypeName;
      info.captype = same->captype;
    } else if (!info.category.isEmpty()) {
      info.captypeName = NewCaptypeName(info.category, false);
      PDataSet* captype = m_kelvo->CaptypeTable();
      // A record of this name can exist although no unit read so far has the category. It is then
      // used as it is, because a second one of the same name would count its tenants twice.
      info.captype = TKelvo::FindRecordByName(captype, info.captypeName);
      if (!info.captype) {
        captype->Insert();
        SetText(captype, "Name", info.captypeName);
        captype->Post();
        info.captype = captype->GetRecord();
      }
    }
    // The texts of the unit's own tenant are told with the unit (the
    // category above is shared by units, and told once).
    const TScopedLabel place(m_unitLabel, info.label);
    PDataSet* tenant = m_kelvo->TenantTable();
    tenant->Insert();
    // The ERV and the unit's text are stored before the calls below: ReadInterest falls back on
    // Remarks for the tenant's name, and ReadOverRented compares TotERV with the rent.
    SetFigure(tenant, "TotERV", u, "RoundedERV");
    SetText(tenant, "ActivityCode", u.Attr("ActivityCode"));
    SetText(tenant, "Remarks", u.NodeText());
    // The next three calls write into the tenant being inserted and depend on their order:
    // ReadBreaks searches the rent steps that ReadInterest sets, and ReadOverRented needs its
    // CurrentRent.
    ReadInterest(interest, info);
    ReadBreaks(interest);
    ReadOverRented(u);
    tenant->Post();
    // Areas, own rates and growth return to the tenant by this handle, so it must be in the entry
    // before the entry is stored.
    info.tenant = tenant->GetRecord();
    m_units.push_back(info);
    ReadAreas(u, m_units.back());
  }
  // Outside the block above, so adjustments of a unit without an Interest are imported too.
  for (const XmlElement& x : u.Children("RevenueAdjustment")) ReadRevenueAdjustment(x);
}

void Pisces15Reader::ReadInterest(const XmlElement& i, const UnitInfo& unit) {
  IgnoreAttribute(i, "RentStartDate", "Not supported");
  IgnoreElement(i, "Rent", "Not supported");
  IgnoreElement(i, "RentPayment", "Not supported by DCF, rent periodicity defined by YP in valuation");
  const QString next = i.Attr("NextReview");
  const bool noReview = next == QLatin1String("-");
  PDataSet* tenant = m_kelvo->TenantTable();
  SetText(tenant, "Name", i.Attr("TenantName"));
  // Reads back what was stored, so the test sees the name as the field kept it. A tenant without a
  // name takes the text of its unit.
  if (Text(tenant, "Name").isEmpty()) SetText(tenant, "Name", Text(tenant, "Remarks"));
  SetText(tenant, "Number", i.Attr("Reference"));
  SetFileText(tenant, Field(tenant, "ActionName", 1), unit.captypeName);
  Field(tenant, "ActionPerc", 1)->SetAsFloat(100);
  // Amount 1 is the current rent; step 2 has the date rrd, or led when NextReview is "-", and the
  // amount erv. ReadBreaks searches the dates for these very words, so a change here must be made
  // there as well.
  TKelvo::SetFieldString(Field(tenant, "Date", 2), noReview ? QStringLiteral("led") : QStringLiteral("rrd"));
  TKelvo::SetFieldString(Field(tenant, "Amount", 1), QStringLiteral("current"));
  TKelvo::SetFieldString(Field(tenant, "Amount", 2), QStringLiteral("erv"));
  SetFigure(tenant, "CurrentRent", i, "CurrentRent");
  Field(tenant, "UpwardsOnly")->SetAsBoolean(StrictBoolAt(i, "UpwardsOnly"));
  const QString frequency = i.Attr("ReviewFrequency");
  // "-" takes the default of the options, which is stored without the range check that a frequency
  // from the file goes through.
  if (frequency == QLatin1String("-")) SetInteger(tenant, "Frequency", m_options.defaultReviewFrequency);
  else SetPeriodYears(tenant, "Frequency", i, "ReviewFrequency");
  SetFigure(tenant, "Gearing", i, "ReviewPercentage");
  // "-" in these two leaves the field as any text that is no date does.
  SetDate(tenant, "LeaseStartDate", i, "LeaseStartDate");
  SetDate(tenant, "LeaseExpiryDate", i, "ExpiryDate");
  SetDate(tenant, "RentReviewDate", i, "NextReview");
  if (i.HasChild("Note")) SetText(tenant, "Note", i.Child("Note").NodeText());
}

void Pisces15Reader::ReadBreaks(const XmlElement& i) {
  PDataSet* tenant = m_kelvo->TenantTable();
  // Starts as the lease end, and an active break replaces it. An unreadable lease end leaves it
  // invalid, and without a break no relet date is then worked out.
  QDate d = SafeStrToDate(i.Attr("ExpiryDate"));
  // All active breaks write the same fields and the same step 3, so the last one in the file is
  // the one that stays, and the void period is counted from it.
  for (const XmlElement& b : i.Children("Break")) {
    if (!WordBoolAt(b, "Active")) continue;
    d = DateAt(b, "Date");
    TKelvo::SetFieldDate(tenant, "BreakDate", d);
    // The option is stored less one.
    SetWhole(tenant, "BreakOption", static_cast<long long>(Integer(b, "WhoseOption")) - 1, b, "WhoseOption");
    TKelvo::SetFieldString(Field(tenant, "Date", 3), QStringLiteral("breakdate"));
    TKelvo::SetFieldString(Field(tenant, "Amount", 3), QStringLiteral("0"));
  }
  if (!d.isValid() || !i.HasAttr("EndVoidPeriod")) return;
  const QString voidPeriod = i.Attr("EndVoidPeriod");
  // A void of zero length adds neither a relet date nor a relet step.
  if (PeriodAt(i, "EndVoidPeriod").IsZero()) return;
  const QDate relet = AddPeriod(voidPeriod, d);
  if (!relet.isValid() || !kelvo::StoredDateProblem(relet).isEmpty())
    Refuse(QStringLiteral("'%1' is out of range: the relet date it gives after %2 is no date a date field holds")
               .arg(MessageExcerpt(voidPeriod), TKelvo::PDateToStr(TKelvo::DateTimeToPDate(d))),
           i, "EndVoidPeriod");
  TKelvo::SetFieldDate(tenant, "ReletDate", relet);
  // The relet step follows the last lease end or break; without one, a lease
  // end is put after each rent review.
  auto step = [&](int n) { return TKelvo::FieldAsString(Field(tenant, "Date", n)); };
  // Counts from 0 while the fields count from 1, so step a is Date a + 1 and the one after it Date
  // a + 2. A break in Date3 gives 2 and puts relet in Date4; a led in Date2 without a break gives
  // 1 and puts it in Date3.
  int a = -1;
  for (int k = 0; k < kRentSteps; ++k)
    if (step(k + 1) == QLatin1String("led") || step(k + 1) == QLatin1String("breakdate")) a = k;
  if (a < 0) {
    // With rrd in Date2 and no break, this puts led with amount 0 in Date3 and leaves a at 2, so
    // that relet goes to Date4.
    for (int k = 0; k < kRentSteps; ++k) {
      if (step(k + 1) != QLatin1String("rrd")) continue;
      TKelvo::SetFieldString(Field(tenant, "Date", k + 2), QStringLiteral("led"));
      TKelvo::SetFieldString(Field(tenant, "Amount", k + 2), QStringLiteral("0"));
      a = k + 1;
    }
  }
  if (a >= 0) {
    TKelvo::SetFieldString(Field(tenant, "Date", a + 2), QStringLiteral("relet"));
    TKelvo::SetFieldString(Field(tenant, "Amount", a + 2), QStringLiteral("erv"));
  }
}

void Pisces15Reader::ReadOverRented(const XmlElement& u) {
  PDataSet* tenant = m_kelvo->TenantTable();
  const XmlElement v = u.Child("ValueOverRented");
  // A tenant whose ERV reaches the rent is not over-rented, and its ValueOverRented is not looked
  // at further: a bad Enabled is refused only where the flag matters.
  if (Field(tenant, "TotERV")->AsFloat() >= Field(tenant, "CurrentRent")->AsFloat() || !v) return;
  IgnoreAttribute(v, "EndDate", "Not supported");
  if (StrictBoolAt(v, "Enabled")) Field(tenant, "Overrented")->SetAsBoolean(true);
}

void Pisces15Reader::ReadFloor(const XmlElement& f) {
  m_floors.push_back({IndexAt(f, "Level"), f.NodeText()});
}

// Searches from the end, so of several floors with the same level the last one counts. The pointer
// holds until m_floors changes, which does not happen while units are read.
const Pisces15Reader::FloorInfo* Pisces15Reader::FindFloor(int level) const {
  for (auto it = m_floors.rbegin(); it != m_floors.rend(); ++it)
    if (it->level == level) return &*it;
  return nullptr;
}

// Works in three passes over the stored tenant: the Area elements fill the rows, the adjustments
// add expressions to descriptions, and then rows with an expression get their rate and ERV from
// it. The tenant must have been posted, as it is found by its handle.
void Pisces15Reader::ReadAreas(const XmlElement& u, const UnitInfo& unit) {
  PDataSet* tenant = m_kelvo->TenantTable();
  if (!GotoRecord(tenant, unit.tenant)) return;
  const std::vector<XmlElement> areas = u.Children("Area");
  // Rows are numbered from the lowest area index: an index L goes to row 1.
  int lowest = 1;
  for (size_t k = 0; k < areas.size(); ++k) {
    const int i = IndexAt(areas[k], "Index");
    // The first area replaces the starting 1 in any case, so indexes 5 and 7 go to rows 1 and 3,
    // and indexes 0, 1 and 2 to rows 1, 2 and 3. The starting 1 counts only for a unit without
    // areas.
    if (k == 0 || i < lowest) lowest = i;
  }
  // Widened before subtracting, as the distance between two int values may not fit an int.
  const auto rowOf = [lowest](int index) { return static_cast<long long>(index) - lowest + 1; };
  const auto checkRow = [&](long long row, int index, const XmlElement& e, const char* attribute) {
    // For an area the row is at least 1 by the choice of lowest; the lower test catches an
    // adjustment whose index lies below that of all areas.
    if (row < 1 || row > kAreaRows)
      Refuse(QStringLiteral("Area index %1 out of range: a tenant holds %2 areas, the unit's lowest area index "
                            "(%3) going to the first")
                 .arg(index)
                 .arg(kAreaRows)
                 .arg(lowest),
             e, attribute);
    return static_cast<int>(row);
  };
  // Slot 0 is unused, so that the row number is the index. It gives the refusals of the zoned
  // rates at the end an element to name.
  XmlElement rowArea[kAreaRows + 1];  // the Area element each row was read from

  tenant->Edit();
  for (const XmlElement& x : areas) {
    const int i = IndexAt(x, "Index");
    const int r = checkRow(rowOf(i), i, x, "Index");
    rowArea[r] = x;
    const QString floorIndex = x.Attr("FloorIndex");
    if (!floorIndex.isEmpty()) {
      // A FloorIndex without a matching floor leaves the Floor field alone. The check of the index
      // below applies only once a floor has been found.
      if (const FloorInfo* floor = FindFloor(IndexAt(x, "FloorIndex"))) {
        // Numbered by the area's index itself, not by its row.
        if (i < 1 || i > kAreaRows)
          Refuse(QStringLiteral("The floor of area index %1 has no row: a tenant's floors are numbered 1 to %2 by "
                                "the area's own index")
                     .arg(i)
                     .arg(kAreaRows),
                 x, "FloorIndex");
        SetFileText(tenant, Field(tenant, "Floor", i), floor->text);
      }
    }
    SetFileText(tenant, Field(tenant, "Description", r), x.NodeText());
    const double nominal = Figure(x, "Nominal", tenant, "Area");
    Field(tenant, "Area", r)->SetAsFloat(nominal);
    const bool hasRate = x.Attr("RateOrPercentage") != QLatin1String("-");
    const bool hasErv = x.Attr("ERV") != QLatin1String("-");
    const double erv = hasErv ? Figure(x, "ERV", tenant, "ERV") : 0;
    // A row the file gives no rate for (no rate, and no ERV or no area) gets 0.
    double rate = 0;
    // A given rate is stored as it is, even beside an ERV. Otherwise a Nominal of 200 with an ERV
    // of 3000 gives 15; the test for 0 keeps the division from an empty area.
    if (hasRate) rate = Figure(x, "RateOrPercentage", tenant, "Rate");
    else if (hasErv && nominal != 0) rate = erv / nominal;
    // A given ERV is kept and not recalculated. With "-" for it, a Nominal of 200 at a rate of 12
    // gives 2400.
    const double rowErv = hasErv ? erv : nominal * rate;
    // Both figures are checked again because they may be derived: a product, or a division by a
    // small Nominal, can leave the range although the figures it came from were within theirs.
    CheckFigure(tenant, "Rate", rate, QStringLiteral("ERV over Nominal (the area's rate)"), x, nullptr);
    CheckFigure(tenant, "ERV", rowErv, QStringLiteral("Nominal times RateOrPercentage (the area's ERV)"), x, nullptr);
    Field(tenant, "Rate", r)->SetAsFloat(rate);
    Field(tenant, "ERV", r)->SetAsFloat(rowErv);
  }
  tenant->Post();

  tenant->Edit();
  for (const XmlElement& y : u.Children("AreaAdjustment")) {
    const QString indices = y.Attr("AreaIndices");
    int k = 0;
    try {
      // Takes the first index of the list: "3,4" gives 3. Without a comma indexOf gives -1, for
      // which left returns the whole text.
      k = LenientInteger(indices.left(indices.indexOf(QLatin1Char(','))));
    } catch (const EConvertError& error) {
      Refuse(QString::fromUtf8(error.what()), y, "AreaIndices");
    }
    if (k <= 0) continue;
    // The adjustment belongs to the row its area was stored in.
    const int row = checkRow(rowOf(k), k, y, "AreaIndices");
    // An adjustment may name a row that no Area filled. The adjustment then stands in as the
    // element a later refusal points to.
    if (!rowArea[row]) rowArea[row] = y;
    ApplyAreaAdjustment(tenant, row, Number(y, "Adjustment"));
  }
  tenant->Post();

  // Row 1 supplies the zone-A rate that the expressions call r, so it has to be set before the
  // first of them is worked out. The adjustments above change descriptions only, which leaves this
  // rate as the first pass stored it.
  SetZoneARate(Field(tenant, "Rate", 1)->AsFloat());
  tenant->Edit();
  for (int row = 1; row <= kAreaRows; ++row) {
    const QString description = TKelvo::FieldAsString(Field(tenant, "Description", row));
    const int brace = description.indexOf(QLatin1Char('{'));
    if (brace < 0) continue;
    // Passes what follows the first brace, closing brace included: "Zone B {r/2}" is worked out
    // from "r/2}", which gives 50 when the zone-A rate is 100. Expressions that came with the
    // file's own text are treated alike.
    const double rate = CalcZoneExpression(ToEngineText(description.mid(brace + 1)).constData());
    const double area = Field(tenant, "Area", row)->AsFloat();
    const QString zoned = QStringLiteral("The zoned rate of area row %1 (\"%2\")").arg(row).arg(description);
    CheckFigure(tenant, "Rate", rate, zoned, rowArea[row], nullptr);
    CheckFigure(tenant, "ERV", area * rate, QStringLiteral("The ERV of area row %1, its area times its zoned rate,").arg(row),
                rowArea[row], nullptr);
    Field(tenant, "Rate", row)->SetAsFloat(rate);
    Field(tenant, "ERV", row)->SetAsFloat(area * rate);
  }
  tenant->Post();
}

// Writes the description and nothing else; the rate and ERV follow when ReadAreas works out the
// braces. An adjustment of -50 gives the factor 2 and "{r/2}", half the zone-A rate, and one of 25
// gives 0.8 and "{r/0.8}", 1.25 times that rate.
void Pisces15Reader::ApplyAreaAdjustment(PDataSet* tenant, int row, double adjustment) {
  // The row's rate is the zone-A rate divided by (100 + adjustment)%.
  const double factor = 1 / ((adjustment + 100) / 100);
  // An adjustment of -100 divides by zero and gives infinity, which cannot be written as an
  // expression.
  if (!std::isfinite(factor)) {
    m_log.AddMessage(QStringLiteral("Area adjustment of %1% ignored for area row %2: it leaves no rate.")
                         .arg(QString::number(adjustment, 'g', 15))
                         .arg(row));
    return;
  }
  // The factor as it is, in plain decimals: the engine reads no exponent.
  const QString expression = QStringLiteral("{r/") + FloatToPlainStr(factor) + QStringLiteral("}");
  PField* field = Field(tenant, "Description", row);
  QString description = TKelvo::FieldAsString(field);
  if (description.size() + expression.size() > kDescriptionChars) {
    // Make room by shortening the plain text in front of any expression the
    // description already holds; an expression is never cut.
    const int brace = description.indexOf(QLatin1Char('{'));
    const QString plain = brace < 0 ? description : description.left(brace);
    const QString braced = brace < 0 ? QString() : description.mid(brace);
    // A description of 26 characters with "{r/0.8}", which has 7, would need 33, so 24 remain for
    // the plain text. The result is negative when the expressions alone are longer than the field,
    // and the new one is then left out.
    const int room = kDescriptionChars - static_cast<int>(braced.size() + expression.size());
    // Either way the file's text or adjustment is not kept whole: a
    // warning, as every other cut.
    const QString where = WarningPlace();
    if (room < 0) {
      m_log.AddWarning(where + QStringLiteral("area adjustment %1 not applied to area row %2: its description \"%3\" "
                                              "has no room for it.")
                                   .arg(expression)
                                   .arg(row)
                                   .arg(description));
      return;
    }
    m_log.AddWarning(where + QStringLiteral("area row %1: description \"%2\" shortened to make room for the "
                                            "adjustment %3.")
                                 .arg(row)
                                 .arg(description)
                                 .arg(expression));
    // Trimming can make the text shorter than the room but not longer, so the whole still fits
    // once the expression is added.
    description = plain.left(room).trimmed() + braced;
  }
  SetFileText(tenant, field, description + expression);
}

// Searches from the end and gives null for an unknown category. The pointer goes stale when
// m_units grows, so ReadUnit copies what it needs before it adds its own entry.
Pisces15Reader::UnitInfo* Pisces15Reader::FindUnitByCategory(const QString& category) {
  for (auto it = m_units.rbegin(); it != m_units.rend(); ++it)
    if (it->category == category) return &*it;
  return nullptr;
}

// Gives the first unit with the index and refuses when there is none, so callers need no test. The
// element and attribute passed in are those that named the unit, for the place in the refusal.
Pisces15Reader::UnitInfo& Pisces15Reader::FindUnit(int index, const XmlElement& e, const char* attribute) {
  for (UnitInfo& u : m_units)
    if (u.index == index) return u;
  Refuse(QStringLiteral("Unit %1 not found").arg(index), e, attribute);
}

void Pisces15Reader::ReadCapRates(const XmlElement& job) {
  const XmlElement c = job.Child("CapitalValuationMethod");
  if (!c) return;
  PDataSet* captype = m_kelvo->CaptypeTable();
  for (const XmlElement& r : c.Children("CapRates")) {
    const QString kind = r.Attr("Type");
    if (kind == QLatin1String("Single")) {
      PDataSet* prop = m_kelvo->PropertyTable();
      prop->First();
      prop->Edit();
      SetFigure(prop, "SingleYield", r, "Rate");
      SetInteger(prop, "CapMethod", 0);
      prop->Post();
      // Leaves this loop alone: the rates for over-rented income below are still read.
      break;  // a single yield ends the list
    }
    if (kind != QLatin1String("Group")) continue;
    const QString category = r.Attr("CapCategory").trimmed();
    if (category.isEmpty()) continue;
    const UnitInfo* unit = FindUnitByCategory(category);
    // One entry serves all tenants of the category, as they share the record. A category that no
    // unit has is passed over without a message.
    if (!unit || !GotoRecord(captype, unit->captype)) continue;
    captype->Edit();
    SetFigure(captype, "CurrentRate", r, "Initial");
    SetFigure(captype, "ReversionaryRate", r, "Reversion");
    captype->Post();
  }
  for (const XmlElement& r : c.Children("OverRentedCapRates")) {
    const QString category = r.Attr("CapCategory").trimmed();
    if (category.isEmpty()) continue;
    const UnitInfo* unit = FindUnitByCategory(category);
    if (!unit || !GotoRecord(captype, unit->captype)) continue;
    captype->Edit();
    SetFigure(captype, "ExcessRate", r, "Rate");
    captype->Post();
  }
}

// Gives units rates of their own, in a new Captype record named after the tenant. The unit is the
// one UnitIndex names, which need not be the one the element stands under; warnings name the
// former, refusals the latter.
void Pisces15Reader::ReadUnitCapRates(const XmlElement& u, const QString& label) {
  const XmlElement c = u.Child("Job").Child("CapitalValuationMethod");
  if (!c) return;
  const TScopedLabel unitPlace(m_unitPlace, UnitPlace(label, u.Child("Job").Child("Interest")));
  PDataSet* tenant = m_kelvo->TenantTable();
  PDataSet* captype = m_kelvo->CaptypeTable();
  for (const XmlElement& r : c.Children("CapRates")) {
    if (r.Attr("Type") != QLatin1String("Unit")) continue;
    UnitInfo& unit = FindUnit(IndexAt(r, "UnitIndex"), r, "UnitIndex");
    if (!GotoRecord(tenant, unit.tenant)) {
      m_log.AddMessage(QStringLiteral("Tenant not found!"));
      continue;
    }
    const TScopedLabel place(m_unitLabel, unit.label);
    // Asks for a type of its own, so that tenants of the same name do not end up sharing rates.
    const QString name = NewCaptypeName(Text(tenant, "Name"), true);
    captype->Insert();
    SetText(captype, "Name", name);
    SetFigure(captype, "CurrentRate", r, "Initial");
    SetFigure(captype, "ReversionaryRate", r, "Reversion");
    captype->Post();
    // Has to happen before the loop for over-rented rates below, which would otherwise write the
    // ExcessRate into the record the category shares.
    unit.captype = captype->GetRecord();
    tenant->Edit();
    // The tenant is linked by name, so this must be the very text given to the Captype record
    // above.
    SetFileText(tenant, Field(tenant, "ActionName", 1), name);
    tenant->Post();
  }
  for (const XmlElement& r : c.Children("OverRentedCapRates")) {
    const UnitInfo& unit = FindUnit(IndexAt(r, "UnitIndex"), r, "UnitIndex");
    if (!GotoRecord(captype, unit.captype)) continue;
    captype->Edit();
    SetFigure(captype, "ExcessRate", r, "Rate");
    captype->Post();
  }
}

void Pisces15Reader::ReadUnitGrowth(const XmlElement& u, const QString& label) {
  const XmlElement g = u.Child("Job").Child("DCFValuationMethod").Child("GrowthProfile");
  if (!g) return;
  const QString category = g.Attr("Category").trimmed();
  const XmlElement r = g.Child("GrowthRate");
  // The digits are tested before the conversion, so a category that is a word is passed over,
  // while a number that matches no unit is refused by FindUnit.
  if (!IsAllDigits(category) || !r) return;
  const TScopedLabel unitPlace(m_unitPlace, UnitPlace(label, u.Child("Job").Child("Interest")));
  const UnitInfo& unit = FindUnit(IndexAt(g, "Category"), g, "Category");
  PDataSet* tenant = m_kelvo->TenantTable();
  if (!GotoRecord(tenant, unit.tenant)) return;
  tenant->Edit();
  SetFigure(tenant, "GrowthRate", r, "Rate");
  tenant->Post();
}

void Pisces15Reader::ReadCapitalMethod(const XmlElement& c) {
  IgnoreAttribute(c, "EquivalentYield", "Output only");
  IgnoreAttribute(c, "OutputInitialYield", "Output only");
  IgnoreAttribute(c, "OutputReversionaryYield", "Output only");
  IgnoreElement(c, "CapitalValue", "Output only");
  PDataSet* prop = m_kelvo->PropertyTable();
  prop->First();
  prop->Edit();
  SetInteger(prop, "YPMethod", Integer(c, "Method") == 1 ? 1 : 0);
  // Runs after ReadCapRates, which may have set CapMethod for a single yield, so YieldBasis has
  // the last word.
  SetInteger(prop, "CapMethod", Integer(c, "YieldBasis") == 1 ? 0 : 1);
  // Needs both "Q" and "A" for 1; any other pair gives 0.
  SetInteger(prop, "TradIncomeBasis",
             c.Attr("YpFrequency") == QLatin1String("Q") && c.Attr("YpOccurence") == QLatin1String("A") ? 1 : 0);
  const XmlElement s = c.Child("SinkingFund");
  // For any other type the sinking fund and tax rate stay as the template or the defaults set
  // them.
  if (s && Integer(s, "Type") == 2) {
    SetFigure(prop, "SinkingFund", s, "DualRate");
    SetFigure(prop, "TaxRate", s, "TaxRate");
  }
  const std::vector<XmlElement> costs = c.Children("PurchasersCost");
  // Tested before the first cost is stored. The element named is the sixth, the first one too
  // many; the edit still open on the record is cancelled in ReadProperty.
  if (costs.size() > kPurchasersCosts)
    Refuse(QStringLiteral("%1 purchaser's costs: a valuation holds %2 at most").arg(costs.size()).arg(kPurchasersCosts),
           costs[kPurchasersCosts], nullptr);
  int line = 0;
  for (const XmlElement& cost : costs) {
    ++line;
    SetFileText(prop, Field(prop, "PurchDesc", line), cost.NodeText());
    // The range is checked with the sign, and the sign is dropped after that: -1.75, if accepted,
    // is stored as 1.75.
    Field(prop, "PurchAmount", line)->SetAsFloat(std::fabs(Figure(cost, "Amount", prop, "PurchAmount")));
    Field(prop, "PurchType", line)->SetAsInteger(cost.Attr("Basis") == QLatin1String("P") ? 1 : 0);
  }
  prop->Post();
}

void Pisces15Reader::ReadDCFMethod(const XmlElement& d) {
  const QString analysis = d.Attr("AnalysisPeriod");
  const Period period = PeriodAt(d, "AnalysisPeriod");
  PDataSet* prop = m_kelvo->PropertyTable();
  prop->First();
  prop->Edit();
  // Years and months are stored in two fields and each is checked by itself: 10 years 6 months
  // gives 10 and 6. A refusal quotes the part it concerns, as "10 years" or "6 months".
  SetWhole(prop, "DCFYears", period.years, d, "AnalysisPeriod",
           QStringLiteral("%1 %2").arg(period.years).arg(period.years == 1 ? QStringLiteral("year") : QStringLiteral("years")));
  SetWhole(prop, "DCFMonths", period.months, d, "AnalysisPeriod",
           QStringLiteral("%1 %2").arg(period.months).arg(period.months == 1 ? QStringLiteral("month") : QStringLiteral("months")));
  // Months have a field here, so days alone are dropped with a warning. A text without slashes
  // goes through Integer for its warnings, as in SetPeriodYears.
  if (period.days != 0)
    WarnAttribute(d, "AnalysisPeriod",
                  QStringLiteral("gives days, which the analysis period of years and months drops: it is read as "
                                 "%1 years %2 months.")
                      .arg(period.years)
                      .arg(period.months));
  else if (!analysis.contains(QLatin1Char('/')) && !analysis.contains(QLatin1Char('\\')))
    Integer(d, "AnalysisPeriod");  // years alone: a lenient integer, told as one
  SetFigure(prop, "DiscountRate", d, "DiscountRate");
  SetFigure(prop, "PurchasePrice", d, "AssumedPurchasePrice");
  prop->Post();
}

void Pisces15Reader::ReadCapitalAdjustment(const XmlElement& x) {
  IgnoreAttribute(x, "ExplicitAmount", "Output only");
  PDataSet* cost = m_kelvo->CostTable();
  // Read before the Insert, so an amount out of range starts no record.
  const double amount = Figure(x, "Amount", cost, "Amount");
  cost->Insert();
  // The sign becomes the Type and the amount is stored without it: -2500 gives type 2 and 2500. An
  // amount of 0 leaves the Type as the new record has it.
  if (amount > 0) SetInteger(cost, "Type", 3);  // receipt
  else if (amount < 0) SetInteger(cost, "Type", 2);  // expenditure
  SetText(cost, "Name", x.NodeText());
  SetNumber(cost, "Amount", std::fabs(amount));
  SetDate(cost, "StartDate", x, "StartDate");
  SetDate(cost, "EndDate", x, "EndDate");
  SetFigure(cost, "DiscountRate", x, "DiscountRate");
  // The word true counts in any case of letters. Any other text gives 0 and is not refused, unlike
  // the flags read by StrictBoolAt.
  SetInteger(cost, "Flags", x.Attr("InflationApplies").toLower() == QLatin1String("true") ? 1 : 0);
  cost->Post();
}

void Pisces15Reader::ReadRevenueAdjustment(const XmlElement& x) {
  IgnoreAttribute(x, "Recoverable", "Not supported");
  IgnoreAttribute(x, "ExplicitAmount", "Output only");
  // The index identifies the adjustment across the units of the property; the list of those seen
  // is emptied for each property. The two messages above come before this test, so they repeat for
  // a repeated adjustment.
  const int index = IndexAt(x, "RevenueAdjustmentIndex");
  // An adjustment listed under several units is imported once.
  if (std::find(m_revenueAdjustments.begin(), m_revenueAdjustments.end(), index) != m_revenueAdjustments.end())
    return;
  m_revenueAdjustments.push_back(index);
  PDataSet* cost = m_kelvo->CostTable();
  // The sign is turned round for the Cost record: 500 in the file is stored as -500. The range
  // check below sees the turned value.
  const double amount = -Number(x, "Amount");
  const int basis = Integer(x, "Basis");
  // Basis 2 and 3 make an annual percentage, type 1. For the others the type stays 0 in the check
  // and is not written to the record.
  const int type = basis == 2 || basis == 3 ? 1 : 0;
  // An annual percentage's amount is a percentage, as the cost editor shows it.
  const TNumberRange& range = CostAmountIsPercent(type, 0) ? kPercentRange : *EditorRange("Cost", "Amount");
  // Checked here and not through Figure, because which range applies depends on the basis and the
  // amount has changed its sign.
  if (!InRange(range, amount)) {
    QString refusal = OutsideRange(range, amount, x.Attr("Amount").trimmed());
    // The full stop is taken off so that the note on the basis can follow in the same sentence;
    // WithPlace adds one at the end.
    refusal.chop(1);  // its full stop
    if (type == 1) refusal += QStringLiteral(" (the amount of an annual percentage, Basis %1)").arg(basis);
    Refuse(refusal, x, "Amount");
  }
  cost->Insert();
  SetText(cost, "Name", x.NodeText());
  SetNumber(cost, "Amount", amount);
  if (type == 1) SetInteger(cost, "Type", 1);
  SetDate(cost, "StartDate", x, "StartDate");
  SetDate(cost, "EndDate", x, "EndDate");
  cost->Post();
}

}  // namespace pisces
