// The rows of a CSV import file turned into valuations.
//
// Each row names its kind in column 0: a property row opens a new valuation
// (from the default template), tenant rows add tenants to it, profile rows
// add dated rent steps to the last tenant, area rows add floor areas to the
// last tenant. Which column holds which field is the map's (TCSVTextFile).
// Every finished valuation (at the next property row and at the end of the
// file) is handed to a TCSVImportSink, which stores it; every problem is an
// error line naming the line of the file, counted, and it stops the scan.
//
// Dates in the file are ISO ("2024-06-24"), short ("24/06/2024") or yyyymmdd
// integers; numbers are read with "." whatever the process locale, commas
// grouping thousands ("12,500.50"). An empty value reads as 0 or no date; a
// value that does not read is an error, and so is one the tenant editor
// would refuse (FigureRanges.h: amounts and areas within 999,999,999,999
// either way, a gearing within 1,000% either way, a review frequency of 0 to
// 99 years; a real calendar day; a lease that does not start after it
// expires; a Void that is true or false). A tenant holds ten rent steps and
// thirty areas: a row that needs more is an error naming the tenant. A row shorter than its map reads its
// missing columns as empty, and the sink is warned of them with the line.
// One thread at a time uses a reader.

#ifndef KELVO_CSV_CSVVALUATIONREADER_H
#define KELVO_CSV_CSVVALUATIONREADER_H

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "CSVTextFile.h"

class PDataSet;
class PField;
class TKelvo;

namespace csv {

struct CSVImportOptions {
  QString defaultTemplate;         // template every property starts from ("" = built-in)
  int defaultReviewFrequency = 5;  // years, for a tenant row whose Frequency is empty or 0
  // Property texts that the store of the valuations keeps in fewer
  // characters than the valuation (field -> characters: the database row's
  // Postcode holds 16, the valuation's 31). A longer one is an error of the
  // scan, as one too long for the valuation is.
  QHash<QString, int> propertyStoreChars;
};

// What the scan hands on. The database import stores the valuations and
// writes the lines to its log.
class TCSVImportSink {
 public:
  virtual ~TCSVImportSink() = default;
  // An error of the scan ("Unknown record x in line 3"); the scan stops
  // after it.
  virtual void Error(const QString& line) = 0;
  // What the scan reads otherwise than the file may mean, told without
  // stopping it: a row shorter than its map, whose missing columns read as
  // empty ("Tenant record in line 2 lacks the columns ERV, ...").
  virtual void Warning(const QString& line) = 0;
  // A property block is complete; `block` counts the blocks from 0. The
  // valuation is freed when this returns. False when it could not be kept
  // (the sink logs why): the scan counts an error and stops.
  virtual bool PropertyDone(TKelvo& valuation, int block) = 0;
  // Each line read, before it is handled (a progress step).
  virtual void LineRead(int /*lineNumber*/) {}
};

class TCSVValuationReader {
 public:
  // `sink` must outlive the reader.
  TCSVValuationReader(TCSVImportSink& sink, CSVImportOptions options);
  ~TCSVValuationReader();
  TCSVValuationReader(const TCSVValuationReader&) = delete;
  TCSVValuationReader& operator=(const TCSVValuationReader&) = delete;

  // "<folder of the CSV file>/CSVImport.map".
  static QString MapFileFor(const QString& csvFile);

  // Reads the map; throws ECSVError (TCSVTextFile::LoadMap), and also for a
  // field name that a property, tenant, profile or area row does not have
  // ("Unknown field Nmae of record property in line 2 of CSVImport.map").
  void LoadMap(const QString& mapFile);
  // The property field ("Name" or "Number") that references the property
  // in the database: a property row where it is empty, or where it repeats
  // an earlier row's (ignoring case), is an error naming both lines. Empty:
  // not checked.
  void SetReferenceField(const QString& field) { m_referenceField = field; }
  TCSVTextFile& File() { return m_file; }

  // Scans the file (the counts start again). Throws ECSVError when it
  // cannot be read. ErrorCount() tells whether the scan was clean.
  void Process(const QString& csvFile);
  void Process(QIODevice& device);

  int ErrorCount() const { return m_errorCount; }
  int BlockCount() const { return m_fileCount; }  // valuations handed on

  // A CSV date as a PDate (yyyymmdd): 0 for an empty text and for "0";
  // nullopt when the text is no date.
  static std::optional<int> ParseDate(const QString& text);

 private:
  class Row;  // the values of one data row

  void LineRead(int lineNumber, bool& stop, const QStringList& fields);
  void FileEnd();
  bool SaveValuation();
  // Each false after logging the row's error.
  bool ReadPropertyRow(Row& row);
  bool ReadTenantRow(Row& row);
  bool ReadProfileRow(Row& row);
  bool ReadAreaRow(Row& row);
  void LogError(const QString& line);
  // Warns of the named map columns past the end of a row (they read as
  // empty); nothing when the row has them all.
  void NoteMissingColumns(const TCSVTextRecord& map, const QStringList& fields, int lineNumber);
  // " in line <n> of <file name>" (" in line <n>" when the file has none).
  QString Where(int lineNumber) const;
  // Throws ECSVError for a map field that no row of its kind reads.
  void CheckMap(const QString& mapFile) const;
  // False (the error logged) when a text of the table's current record was
  // not stored whole (too long for its field).
  struct Stored {
    const char* column;  // the map's name, for the message
    PField* field;       // of the table being edited
    QString value;
  };
  bool StoredWhole(PDataSet* table, const std::vector<Stored>& texts, int lineNumber);

  // Rent steps of the current tenant (positions 0 to 9 are Date1/Amount1 to
  // Date10/Amount10), kept in date order.
  int FindStep(const QString& keyword) const;  // -1: none
  bool StepEmpty(int position) const;           // no date and no amount
  // Puts the step (amount: its text) before the first step from `start` on
  // that comes after `date`; false, the steps untouched, when all ten would
  // be needed besides it.
  bool InsertStep(int start, const QString& amount, int date);
  // Moves the steps from `position` on one place on; the last must be empty.
  void ShiftSteps(int position);
  // "tenant Smith of line 2" for the current tenant (its Name, else its
  // Number; "the tenant of line 2" without either).
  QString TenantLabel() const;

  TCSVImportSink& m_sink;
  const CSVImportOptions m_options;
  TCSVTextFile m_file;
  QString m_fileName;        // name of the file being scanned, for messages
  QString m_referenceField;  // "Name", "Number" or empty
  QHash<QString, int> m_references;  // case-folded reference -> its line
  std::unique_ptr<TKelvo> m_kelvo;  // the valuation being built; null between properties
  int m_state = 0;       // 0 no property row yet, 1 property row read, 2 tenant row read
  int m_errorCount = 0;
  int m_fileCount = 0;   // number of the next block handed on
  int m_areaCount = 0;   // area rows read for the current tenant
  int m_reviewDate = 0;  // PDate of the last tenant's rent review; 0 none
  int m_expiryDate = 0;  // PDate of the last tenant's lease expiry; 0 none
  int m_tenantLine = 0;  // line of the last tenant row
  QString m_tenantName;  // its Name, else its Number (trimmed)
};

}  // namespace csv

#endif  // KELVO_CSV_CSVVALUATIONREADER_H
