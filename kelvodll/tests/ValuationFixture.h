// A fresh valuation for engine tests, built through the record tables: the
// engine object over its own options, valued on 1 January 2020 with no
// purchase costs unless a test sets them, and helpers that set fields by name.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "Kelvo.h"
#include "PDefaults.h"

using Fields = std::initializer_list<std::pair<const char*, const char*>>;

class ValuationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.NewValuation("");
    SetProperty({{"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}});
  }
  static void SetFields(PDataSet* t, Fields fields) {
    for (const auto& [name, value] : fields) {
      PField* f = t->FieldByName(name);
      ASSERT_NE(f, nullptr) << name;
      f->SetAsString(value);
    }
  }
  // Sets fields of the (first) property record.
  void SetProperty(Fields fields) {
    PDataSet* t = engine.GetTable("Property");
    t->First();
    t->Edit();
    SetFields(t, fields);
    t->Post();
  }
  // Adds a record to the named table.
  void Add(const char* table, Fields fields) {
    PDataSet* t = engine.GetTable(table);
    t->Insert();
    SetFields(t, fields);
    t->Post();
  }

  PDefaults options;
  PKelvoTessivar engine{&options};
  PKelvoTessivarInterface& api = engine;
};
