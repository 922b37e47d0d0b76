// Builds small valuations for the output tests through the record tables.
#pragma once

#include <initializer_list>
#include <utility>

#include "Kelvo.h"

using FieldValues = std::initializer_list<std::pair<const char*, QString>>;

// The table must already be in edit or insert mode, and the caller posts. An unknown field name
// throws, so a misspelt one cannot pass unnoticed.
inline void SetFields(PDataSet* t, FieldValues fields) {
  for (const auto& [name, value] : fields) {
    PField* f = t->FieldByName(name);
    if (!f) throw std::logic_error(std::string("no field ") + name);
    TKelvo::SetFieldString(f, value);
  }
}

inline void SetProperty(TKelvo& k, FieldValues fields) {
  PDataSet* t = k.PropertyTable();
  // Changes the existing first record instead of adding one.
  t->First();
  t->Edit();
  SetFields(t, fields);
  t->Post();
}

inline void AddRecord(PDataSet* t, FieldValues fields) {
  t->Insert();
  SetFields(t, fields);
  t->Post();
}

// A tenant that passes every check of the validator.
inline void AddCleanTenant(TKelvo& k, const QString& name, FieldValues more = {}) {
  PDataSet* t = k.TenantTable();
  t->Insert();
  // The valuation needs a capitalisation type "Shops", or the validator reports the link.
  SetFields(t, {{"Name", name},
                {"Frequency", "5"},
                {"Gearing", "100"},
                {"ActionName1", "Shops"},
                {"ActionPerc1", "100"}});
  // Set last, so {"Gearing", "0"} in more replaces the 100 above.
  SetFields(t, more);
  t->Post();
}
