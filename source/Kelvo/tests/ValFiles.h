// Small valuation files for the program's tests and benchmarks, built
// through TKelvo's record tables from field texts.

#ifndef KELVO_TESTS_VALFILES_H
#define KELVO_TESTS_VALFILES_H

#include <QString>
#include <utility>
#include <vector>

#include "Kelvo.h"

namespace valfiles {

using Fields = std::vector<std::pair<const char*, QString>>;

inline void SetFields(PDataSet* table, const Fields& fields) {
  for (const auto& [name, value] : fields) {
    PField* f = table->FieldByName(name);
    if (f) TKelvo::SetFieldString(f, value);
  }
}

// Fills `kelvo` with a new valuation (built-in defaults, valued 1 January
// 2020, no purchase costs) with these property fields and tenants.
inline void Build(TKelvo& kelvo, const Fields& property, const std::vector<Fields>& tenants = {}) {
  kelvo.NewFromTemplate(QString());
  PDataSet* p = kelvo.PropertyTable();
  p->First();
  p->Edit();
  SetFields(p, {{"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}});
  SetFields(p, property);
  p->Post();
  for (const Fields& t : tenants) {
    kelvo.TenantTable()->Insert();
    SetFields(kelvo.TenantTable(), t);
    kelvo.TenantTable()->Post();
  }
}

// Writes such a valuation to `path`; false when it could not be saved.
inline bool Write(const QString& path, const Fields& property, const std::vector<Fields>& tenants = {}) {
  TKelvo kelvo;
  Build(kelvo, property, tenants);
  return kelvo.SaveToFile(path);
}

}  // namespace valfiles

#endif  // KELVO_TESTS_VALFILES_H
