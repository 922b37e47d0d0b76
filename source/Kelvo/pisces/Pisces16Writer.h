// The writer of PISCES 1.6.1 files.
//
// Each valuation becomes one Property element with its address, categories,
// inflation, notes and one Job: the capital valuation (purchaser's costs,
// capital value, one valuation group per capitalisation type), the DCF
// (growth, loans, seller's and purchaser's costs), one Unit per tenant with
// its areas, zoning adjustments and interest, one TenureInterest per lease,
// and the capital and revenue adjustments. A value of a property or tenant
// that PISCES 1.6.1 has no place for is named in a note of the log (the
// message window's list), property and tenant by name. Every element but the root, the
// CheckSum and the IDs carries a new GUID in an ID child. A value that is not
// finite has no text in the file: writing stops with EConvertError naming the
// record and the field. The numeric fields of the tenants, capitalisation
// types, leases and costs are checked before any figure is written, so a
// figure made infinite by one of them is refused naming that input.
//
// One thread at a time uses a writer.

#ifndef KELVO_PISCES_PISCES16WRITER_H
#define KELVO_PISCES_PISCES16WRITER_H

#include <QDateTime>
#include <QString>
#include <functional>

#include "PiscesLog.h"
#include "PiscesWriter.h"

class TKelvo;
struct _xmlDoc;
struct _xmlNode;

namespace pisces {

struct Pisces16WriterOptions {
  QString company;  // the Job's Company (the options' PISCES company)
  // The time written as the document's Created; the current time when empty.
  std::function<QDateTime()> now;
};

class Pisces16Writer final : public PiscesWriter {
 public:
  // `log` and `kelvo` must outlive the writer.
  Pisces16Writer(PiscesLog& log, TKelvo& kelvo, Pisces16WriterOptions options = {});
  ~Pisces16Writer() override;
  Pisces16Writer(const Pisces16Writer&) = delete;
  Pisces16Writer& operator=(const Pisces16Writer&) = delete;

  void BeginDocument() override;
  void WriteProperty() override;
  void EndDocument() override;
  bool SaveToBuffer(QByteArray* out) override;

 private:
  _xmlNode* AddElement(_xmlNode* parent, const char* name, bool counted = false);
  // A number attribute with 0, 3 or 5 decimals (the writer formats), or in
  // the general form (any other `decimals`). Throws EConvertError naming
  // m_record and `field` (the attribute's name when empty) for a value that
  // is not finite.
  void SetNumber(_xmlNode* node, const char* name, double value, int decimals, const QString& field = QString());
  // The value when it is finite; else throws as SetNumber does.
  double Finite(double value, const QString& field) const;
  // Throws as Finite does for the first numeric field of a tenant,
  // capitalisation type, lease or cost that is not finite.
  void CheckInputs();
  void WriteCapitalMethod(_xmlNode* job);
  void WritePurchasersCosts(_xmlNode* parent, const char* name);
  void WriteDCFMethod(_xmlNode* job);
  void WriteUnit(_xmlNode* job, int index);
  void WriteAreas(_xmlNode* unit);
  void WriteInterest(_xmlNode* unitJob);
  // Adds a note for each value of the current tenant that the file has no
  // place for (rent steps after the current rent, Void, the address, the
  // floors, a split between capitalisation types, ...), when it holds one.
  void NameUnwrittenTenantValues();
  void WriteTenureInterest(_xmlNode* job);
  void WriteCapitalAdjustments(_xmlNode* job);
  void WriteRevenueAdjustments(_xmlNode* job);

  PiscesLog& m_log;
  TKelvo& m_kelvo;
  const Pisces16WriterOptions m_options;
  _xmlDoc* m_doc = nullptr;    // owned; freed with xmlFreeDoc
  _xmlNode* m_root = nullptr;  // belongs to m_doc
  QString m_property;          // "Property 'Harbour House'": the valuation being written
  QString m_record;            // the record being written ("Tenant 'Acme'"), named when a value is refused
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCES16WRITER_H
