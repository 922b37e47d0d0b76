/*
 * Builds the table's fields from the row type's own field list, then copies the rows in the order
 * the data gives them. Types other than string, int and date become Double.
 */
#include "PortfolioSource.h"

#include "ConsData.h"

std::unique_ptr<TMemTable> MakePortfolioTable(const TConsData& data) {
  std::vector<TMemField> fields;
  for (const TPortfolioField& f : TPortfolioRow::kFields) {
    FieldKind kind = FieldKind::Double;
    if (f.type == QMetaType::QString) kind = FieldKind::Text;
    if (f.type == QMetaType::Int) kind = FieldKind::Integer;
    if (f.type == QMetaType::QDate) kind = FieldKind::Date;
    fields.push_back({QLatin1String(f.name), kind, f.width});
  }
  auto table = std::make_unique<TMemTable>(QStringLiteral("Portfolio"), std::move(fields));
  for (const TPortfolioRow& row : data.Portfolio()) {
    table->Append();
    // Invalid values are skipped to stay null; Set would turn one into 0 in a Double field.
    for (int i = 0; i < TPortfolioRow::kFieldCount; ++i)
      if (row.Value(i).isValid())
        table->Set(QLatin1String(TPortfolioRow::kFields[static_cast<size_t>(i)].name),
                   row.Value(i));
  }
  return table;
}
