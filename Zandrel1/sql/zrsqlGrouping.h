// zrsqlGrouping: the grouped path of SELECT (aggregates, GROUP BY, HAVING).
//
// The rows of the FROM tables that pass WHERE are copied into a grouping
// table held in memory: the GROUP BY values, each aggregate's argument and
// the columns that computed items read outside their aggregates. The table
// is sorted on the GROUP BY values (a stable sort, text byte-wise, NULL
// first) and read once; each change of the GROUP BY values closes a group
// and writes one output row in the order of the select items. HAVING then
// keeps the rows it accepts. Without GROUP BY the whole input is one group,
// so a query with aggregates always yields one row, even over no rows.
//
// A DISTINCT aggregate drops repeats of its own argument within its group;
// the other aggregates see every row. DISTINCT, ORDER BY and TOP of the
// query are applied by the caller on the output rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrsqlNodes.h"
#include "zrsqlQueryRunner.h"

struct TzrSqlGroupedColumn {
  std::string name;  // the item's AS name, else its title (COUNT(*), SUM(x), ...)
  TzrFieldType type = zrtDouble;
  int32_t size = 0, decimals = 0;
};

// The tree holds an aggregate outside its sub-queries.
bool zrSqlHasAggregate(TzrSqlNode& node);
// The query has an aggregate in its items, a GROUP BY list or a HAVING clause.
bool zrSqlIsGroupedQuery(TzrSqlSELECT& select);
// SELECT COUNT(*) [AS n] FROM one named table, without WHERE, GROUP BY or
// HAVING: the table's record count answers it without reading a row.
bool zrSqlIsCountOfTable(TzrSqlSELECT& select);
// That query's one column: its AS name, else "COUNT(*)"; Double.
TzrSqlGroupedColumn zrSqlCountOfTableColumn(TzrSqlSELECT& select);

class TzrSqlGroupingTable final : public TzrSqlGrouping {
 public:
  // Checks the items against GROUP BY and the aggregates' argument types:
  // - "Non-aggregate column "x" must appear before aggregate columns in the
  //   selection list." and "Non-aggregate column "x" must appear in GROUP BY"
  //   (wrapped);
  // - "The SUM aggregate function requires a numeric field." (also AVG);
  // - a GROUP BY column that is neither an item nor a column of the FROM
  //   tables raises the unknown column error.
  // source reads the current row of the FROM tables; it must outlive this.
  // Output rows carry keyCount hidden ORDER BY values (all NULL: a grouped
  // query orders only by its output columns).
  TzrSqlGroupingTable(TzrSqlSELECT& select, TzrSqlEvalContext& source, size_t keyCount = 0);
  ~TzrSqlGroupingTable() override;
  TzrSqlGroupingTable(const TzrSqlGroupingTable&) = delete;
  TzrSqlGroupingTable& operator=(const TzrSqlGroupingTable&) = delete;

  // One output column per select item, each typed by its own expression.
  const std::vector<TzrSqlGroupedColumn>& Columns() const { return columns_; }
  // Takes the current row of the FROM tables (one that passed WHERE).
  void AddRow() override;
  // Appends the output rows, one per group in GROUP BY order, HAVING applied.
  void Finish(std::vector<TzrSqlOutRow>& rows) override;
  // Drops the rows taken, for another run of the query.
  void Reset() override {
    rows_ = 0;
    cells_.clear();
    textBytes_ = 0;
  }
  uint64_t BytesHeld() const override { return cells_.capacity() * sizeof(TzrSqlVariant) + textBytes_; }

  // Grouping rows taken so far.
  size_t RowCount() const { return rows_; }

 private:
  struct GroupSource;
  struct Item;
  class GroupContext;

  template <class Compare>
  std::vector<size_t> SortedRows(size_t n, size_t groupCount, Compare& compareGroups) const;
  void Emit(size_t lastRow, std::vector<TzrSqlOutRow>& out, GroupContext& ctx);

  TzrSqlSELECT& select_;
  TzrSqlEvalContext& source_;
  size_t keyCount_;
  std::vector<TzrSqlGroupedColumn> columns_;
  std::vector<std::unique_ptr<GroupSource>> groups_;  // one per GROUP BY column
  std::vector<Item> items_;
  std::vector<TzrSqlAggregate*> aggregates_;
  std::vector<int32_t> aggregateCell_;  // the argument's cell; -1 for COUNT(*)
  std::vector<TzrSqlFieldRef*> aggregatePlain_;  // the argument when it is a plain column
  std::vector<TzrSqlFieldRef*> carried_;  // read by computed items outside their aggregates
  size_t width_ = 0;                      // cells per grouping row
  size_t rows_ = 0;                       // grouping rows
  std::vector<TzrSqlVariant> cells_;      // the grouping table, row after row
  uint64_t textBytes_ = 0;                // held by cells_' long texts (zrSqlHeapBytes)
  // Finish's: the row its aggregates read, and per aggregate the source they
  // read it through (none for COUNT(*)), made by the first Finish.
  size_t current_ = 0;
  std::vector<std::unique_ptr<TzrSqlAggregateSource>> sources_;
};
