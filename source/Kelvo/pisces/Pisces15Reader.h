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
// Windows-1252) is kept as far as it goes, with a warning in the log.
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
  void ReadUnitCapRates(const XmlElement& u);
  void ReadUnitGrowth(const XmlElement& u);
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
  // number the field cannot hold (a 16-bit field and 99999) fails the read
  // naming the place, the attribute and its text, and is never wrapped.
  void SetWhole(PDataSet* table, const char* name, long long value, const XmlElement& e, const char* attribute);
  // A date field from an attribute (SetFieldDateFromStr): "-" leaves the
  // field as it is; a text that is no date leaves it too, with a warning.
  void SetDate(PDataSet* table, const char* name, const XmlElement& e, const char* attribute);
  // "In property "P", unit 4, Interest.ReviewFrequency '9999/9999/99999' is
  // out of range.": the text of a read that stops there.
  QString OutOfRange(const XmlElement& e, const char* attribute) const;
  // A warning about an attribute: the place, "Element.Attribute "text" " and
  // `what`.
  void WarnAttribute(const XmlElement& e, const char* attribute, const QString& what);
  void IgnoreAttribute(const XmlElement& e, const char* attribute, const char* note);
  void IgnoreElement(const XmlElement& e, const char* child, const char* note);
  const FloorInfo* FindFloor(int level) const;
  UnitInfo* FindUnitByCategory(const QString& category);
  UnitInfo& FindUnit(int index);  // throws when no unit has that index

  PiscesLog& m_log;
  const Pisces15ReaderOptions m_options;
  TKelvo* m_kelvo = nullptr;  // the current read's valuation; not owned
  QString m_propertyName;     // the current read's property, as listed
  QString m_unitLabel;        // the unit whose tenant is being read (UnitInfo::label); empty otherwise
  std::unique_ptr<XmlDocument> m_doc;      // what Load keeps of the file: the root, its Group and Checksum
  std::unique_ptr<XmlDocument> m_current;  // the property being read (or read last), parsed
  std::vector<PropertyEntry> m_properties;  // sorted by name, ignoring case
  std::vector<UnitInfo> m_units;            // of the current property
  std::vector<FloorInfo> m_floors;          // of the current property
  std::vector<int> m_revenueAdjustments;    // indices imported for the current property
  QStringList m_wholeCategories;            // of the current property's units, those a Captype name holds whole
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCES15READER_H
