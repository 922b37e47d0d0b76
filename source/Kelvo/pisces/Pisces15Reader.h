// The reader of PISCES 1.4 and 1.5 files.
//
// A property read fills the five tables of a TKelvo, starting from the
// default template: the property (name, address, categories, valuation date,
// capital and DCF valuation options, purchaser's costs), head leases (Lease
// records), units with their interests, breaks, void periods and zoned areas
// (Tenant records), capitalisation categories and rates (Captype records), and
// capital and revenue adjustments (Cost records). Parts of the file the
// program does not model are listed in the log as ignored. A text the engine
// cannot hold whole (too long for its field, or with characters outside
// Windows-1252) is kept as far as it goes, with a warning in the log. A
// figure the record editors would refuse (FigureRanges.h, DateText.h) ends
// the read, as does a conversion it cannot do without (a date, a boolean, a
// count beyond the fields); the note of such a refusal gives the check's own
// words and then the place (Place).
//
// The file is never held parsed whole: Load keeps each listed property in a
// compact copy (about the size of its text), and a read parses only that
// property again, for the time of the read.
//
// One thread at a time uses a reader.

#ifndef KELVO_PISCES_PISCES15READER_H
#define KELVO_PISCES_PISCES15READER_H

#include <memory>
#include <vector>

#include "PiscesConvert.h"
#include "PiscesLog.h"
#include "PiscesReader.h"
#include "PiscesXml.h"

class PDataSet;
class PField;

namespace pisces {

struct Pisces15ReaderOptions {
  QString defaultTemplate;         // template every property read starts from ("" = built-in)
  int defaultReviewFrequency = 5;  // years, for an interest whose ReviewFrequency is "-"
};

class Pisces15Reader final : public PiscesReader {
 public:
  // `log` receives every note and error and must outlive the reader.
  Pisces15Reader(PiscesLog& log, Pisces15ReaderOptions options);
  ~Pisces15Reader() override;

  LoadResult Load(std::span<const char> bytes) override;
  QStringList PropertyNames() const override;
  bool ReadProperty(int index, TKelvo& kelvo) override;
  void CheckChecksum() override;
  int PropertyCount() const override { return static_cast<int>(m_properties.size()); }

 private:
  struct PropertyEntry {
    QString name;
    XmlSubtree property;  // its Property element, copied out of the file
  };
  struct UnitInfo {
    XmlElement unit;
    XmlElement interest;
    int index = 0;                // the unit's Index
    void* tenant = nullptr;       // its Tenant record
    void* captype = nullptr;      // its Captype record; null when it names no category
    QString category;             // its capitalisation category, trimmed, as the file gives it
    QString captypeName;          // the name its Captype record and the tenant's ActionName1 share
    QString label;                // how the log names it: "unit 3", or "the unit in position 2"
    QString place;                // how a refusal names it: its label and "(tenant "Acme Stores")"
  };
  struct FloorInfo {
    int level = 0;
    QString text;
  };

  void ReadPropertyNode(const XmlElement& p);
  void ReadTenureInterest(const XmlElement& t);
  void ReadUnit(const XmlElement& u, const QString& label);
  void ReadInterest(const XmlElement& i, const UnitInfo& unit);
  void ReadBreaks(const XmlElement& i);
  void ReadOverRented(const XmlElement& u);
  void ReadFloor(const XmlElement& f);
  void ReadAreas(const XmlElement& u, const UnitInfo& unit);
  void ApplyAreaAdjustment(PDataSet* tenant, int row, double adjustment);
  void ReadCapRates(const XmlElement& job);
  void ReadUnitCapRates(const XmlElement& u, const QString& label);
  void ReadUnitGrowth(const XmlElement& u, const QString& label);
  void ReadCapitalMethod(const XmlElement& c);
  void ReadDCFMethod(const XmlElement& d);
  void ReadCapitalAdjustment(const XmlElement& x);
  void ReadRevenueAdjustment(const XmlElement& x);

  const char* RecordKind(PDataSet* table) const;  // "Tenant" for the Tenant table, ...
  // "In property \"<name>\", " and, while a unit's tenant is read, its
  // label and ", ": how every warning begins, so that the warnings of two
  // tenants whose texts agree as far as they are quoted still differ.
  QString WarningPlace() const;
  // What an engine text field of `chars` characters keeps of a text of the
  // file, as stored: characters outside Windows-1252 become '?', as in every
  // engine text, and a longer text is cut to its first `chars` characters.
  // A text not kept whole is a warning in the log naming the property, the
  // record, the field (quoting up to `quoted` characters of the text) and
  // what was lost, followed by `also` when given.
  QString KeepWhatFits(const char* record, const QString& field, const QString& text, int chars,
                       const QString& also = QString(), int quoted = 40);
  // Sets a text field to what it keeps of a text of the file (above).
  void SetFileText(PDataSet* table, PField* field, const QString& text);
  void SetText(PDataSet* table, const char* name, const QString& text);
  // The name of a new Captype record for `text` (a unit's category, or the
  // tenant's name for a unit's own rates), which the tenant's ActionName1
  // repeats: kept to what ActionName1 holds, so that the two match. When
  // that is not `text` itself (cut, or with '?' for characters Windows-1252
  // lacks), or when `ownType` asks for a type no other tenant shares, the
  // name is made unlike every capitalisation type of the valuation and
  // every category of the property that keeps its name whole: its end
  // gives way to "~2", "~3", ..., the first such that is free. A category
  // that fits whole keeps its name, and shares the record of that name.
  // Every name not kept as the file gives it is a warning in the log.
  QString NewCaptypeName(const QString& text, bool ownType);
  // The lenient number (or integer) of an attribute. A text it does not
  // read as written ("1e999" read as 1999, "12 kg" as 12), and for an
  // integer a figure with decimals, is a warning naming the place, the
  // element, the attribute, its text and what was read.
  double Number(const XmlElement& e, const char* attribute);
  int Integer(const XmlElement& e, const char* attribute);
  // Stores the years of an attribute's period in a field of whole years
  // (SetWhole); months or days it also gives, which the field drops, are a
  // warning as above.
  void SetPeriodYears(PDataSet* table, const char* name, const XmlElement& e, const char* attribute);
  // Stores a whole number read from an attribute in an integer field; a
  // number outside the range the field's editor takes (EditorRange), or
  // one the field cannot hold (a 16-bit field and 99999), fails the read
  // naming the place, and is never wrapped. `read` says what the text gave
  // when that is not the number itself ("150 years").
  void SetWhole(PDataSet* table, const char* name, long long value, const XmlElement& e, const char* attribute,
                const QString& read = QString());
  // A date field from an attribute (SetFieldDateFromStr): "-" leaves the
  // field as it is; a text that is no date leaves it too, with a warning.
  void SetDate(PDataSet* table, const char* name, const XmlElement& e, const char* attribute);
  // Where a read stops, for its refusal: the property (its reference and
  // name), the unit being read (with its tenant's name), the element and the
  // attribute, and the line of the file: "property P-100 "Harbour House",
  // unit 3 (tenant "Acme Stores"), Interest.UpwardsOnly, line 27". A null
  // element names the property alone; a null attribute the element alone.
  QString Place(const XmlElement& e, const char* attribute) const;
  // Ends the property read: `text` (the words of the check that failed,
  // "'perhaps' is not a valid boolean value") followed by ": " and the
  // place.
  [[noreturn]] void Refuse(const QString& text, const XmlElement& e, const char* attribute) const;
  // The conversions a read cannot go on without, each refusing with the
  // place: a date ("dd/mm/yyyy"; a date a date field cannot hold, before
  // the year 100, is refused too), the strict and the word boolean, a
  // lenient integer within 32 bits, a period.
  QDate DateAt(const XmlElement& e, const char* attribute) const;
  // convert(the attribute's text), its EConvertError refused as above.
  template <typename Convert>
  auto ConvertAt(const XmlElement& e, const char* attribute, Convert convert) const;
  bool StrictBoolAt(const XmlElement& e, const char* attribute) const;
  bool WordBoolAt(const XmlElement& e, const char* attribute) const;
  int IndexAt(const XmlElement& e, const char* attribute) const;
  Period PeriodAt(const XmlElement& e, const char* attribute) const;
  // A figure of the file for a record field (Number), refused when it lies
  // outside the range the field's editor takes (EditorRange, the one rule
  // of the editors and the imports): "'1e13' is outside the range
  // -999,999,999,999 to 999,999,999,999".
  double Figure(const XmlElement& e, const char* attribute, PDataSet* table, const char* field);
  void SetFigure(PDataSet* table, const char* field, const XmlElement& e, const char* attribute);
  // A figure the read works out for a field (an area's rate from its ERV,
  // a zoned rate, an area's ERV), refused as above: "<what> is outside the
  // range ..." (the figure itself is not quoted: it may be beyond any
  // that can be shown).
  void CheckFigure(PDataSet* table, const char* field, double value, const QString& what, const XmlElement& e,
                   const char* attribute) const;
  // A warning about an attribute: the place, "Element.Attribute "text" " and
  // `what`.
  void WarnAttribute(const XmlElement& e, const char* attribute, const QString& what);
  void IgnoreAttribute(const XmlElement& e, const char* attribute, const char* note);
  void IgnoreElement(const XmlElement& e, const char* child, const char* note);
  const FloorInfo* FindFloor(int level) const;
  UnitInfo* FindUnitByCategory(const QString& category);
  // The unit of that Index; refuses the read, naming `e` and `attribute`
  // (where the index was read), when there is none.
  UnitInfo& FindUnit(int index, const XmlElement& e, const char* attribute);

  PiscesLog& m_log;
  const Pisces15ReaderOptions m_options;
  TKelvo* m_kelvo = nullptr;  // the current read's valuation; not owned
  QString m_propertyName;     // the current read's property, as listed
  QString m_unitLabel;        // the unit whose tenant is being read (UnitInfo::label); empty otherwise
  QString m_unitPlace;        // the unit being read, as a refusal names it (UnitInfo::place); empty otherwise
  std::unique_ptr<XmlDocument> m_doc;      // what Load keeps of the file: the root, its Group and Checksum
  std::unique_ptr<XmlDocument> m_current;  // the property being read (or read last), parsed
  XmlElement m_propertyElement;            // the current read's Property element, in m_current; null outside a read
  std::vector<PropertyEntry> m_properties;  // sorted by name, ignoring case
  std::vector<UnitInfo> m_units;            // of the current property
  std::vector<FloorInfo> m_floors;          // of the current property
  std::vector<int> m_revenueAdjustments;    // indices imported for the current property
  QStringList m_wholeCategories;            // of the current property's units, those a Captype name holds whole
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCES15READER_H
