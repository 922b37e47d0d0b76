// A column of a named table with a fixed type, for conditions parsed in tests.
#pragma once

#include <string>
#include <utility>

#include "zrsqlBase.h"

class TzrSqlTestField final : public TzrSqlFieldProxy {
 public:
  TzrSqlTestField(TzrFieldType type, std::string table) : type_(type), table_(std::move(table)) {}
  TzrFieldType FieldType() const override { return type_; }
  int32_t Decimals() const override { return 0; }
  int32_t Size() const override { return 0; }
  std::string TableName() const override { return table_; }

 private:
  TzrFieldType type_;
  std::string table_;
};
