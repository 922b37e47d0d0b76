// The property list query's text: the filter column only from the fixed
// list, the sort only from the grid's columns, the value only a parameter.

#include <gtest/gtest.h>

#include <stdexcept>

#include "PropertyListQuery.h"

namespace {

using kquery::PropertyListQuery;
using Sort = PropertyListQuery::SortColumn;

// Checks the statement text and the parameter that PropertyListQuery builds, without running them.
// The first test takes a table of filters and sorts through SetFilter, SetSort and Build. The
// second checks that refused columns throw and leave the query as it was, and covers the static
// DistinctValuesSql and ContainsSql, which need no query object.
TEST(PropertyListQuery, TextAndParameterForEachFilterAndSort) {
  struct Case {
    QString column, value;
    std::vector<Sort> sort;
    QString sql;
    QString param;  // empty: no parameter
  };
  // Both sides are put in upper case so that letter case does not count. The "%1" is filled with
  // the column by arg(), and the two spaces before WHERE are part of the expected text.
  const QString where = "  WHERE UPPER(%1) LIKE UPPER(:FilterValue) ESCAPE '\\'";
  const std::vector<Case> cases = {
      {"(All)", "", {}, "SELECT * FROM TProperty", ""},
      {"(All)",
       "abc",
       {{"Name", false}},
       "SELECT * FROM TProperty ORDER BY Name",
       ""},  // (All) ignores a value
      {"Name",
       "",
       {{"Name", false}},
       "SELECT * FROM TProperty ORDER BY Name",
       ""},  // empty value: all
      {"Name", "mill", {}, "SELECT * FROM TProperty" + where.arg("Name"), "mill%"},
      {"Portfolio",
       "50%",
       {{"Number", true}, {"Name", false}},
       "SELECT * FROM TProperty" + where.arg("Portfolio") + " ORDER BY Number DESC, Name",
       "50\\%%"},
      {"Fund", "a_b\\c", {}, "SELECT * FROM TProperty" + where.arg("Fund"), "a\\_b\\\\c%"},
      {"Number",
       "O'Brien",
       {{"Name", true}},
       "SELECT * FROM TProperty" + where.arg("Number") + " ORDER BY Name DESC",
       "O'Brien%"},
      {"Region", " x ", {}, "SELECT * FROM TProperty" + where.arg("Region"), " x %"},  // as typed
  };
  for (const Case& c : cases) {
    // A new query for each case, so that no filter or sort carries over from the one before.
    PropertyListQuery q;
    q.SetFilter(c.column, c.value);
    q.SetSort(c.sort);
    const kquery::RenderedFilter r = q.Build();
    EXPECT_EQ(r.sql, c.sql) << c.column.toStdString() << " " << c.value.toStdString();
    if (c.param.isEmpty()) {
      EXPECT_TRUE(r.params.empty()) << c.sql.toStdString();
    } else {
      ASSERT_EQ(r.params.size(), 1u) << c.sql.toStdString();
      EXPECT_EQ(r.params[0].name, "FilterValue");
      // std::get throws unless the value is a QString, so this checks the type along with the
      // pattern.
      EXPECT_EQ(std::get<QString>(r.params[0].value), c.param);
    }
  }
}

TEST(PropertyListQuery, ColumnsOutsideTheListsAreRefusedAndChangeNothing) {
  PropertyListQuery q;
  q.SetFilter("Name", "a");
  q.SetSort({{"Number", true}});
  const QString before = q.Build().sql;
  // A column name cannot be a parameter and goes into the statement as text, so only names on the
  // fixed list may pass.
  EXPECT_THROW(q.SetFilter("Name) LIKE '%' OR (1", "a"), std::invalid_argument);
  EXPECT_THROW(q.SetFilter("Address1", "a"), std::invalid_argument);
  EXPECT_THROW(q.SetSort({{"Portfolio", false}}), std::invalid_argument);  // not a grid column
  // The same column twice is refused even when the directions differ.
  EXPECT_THROW(q.SetSort({{"Name", false}, {"Name", true}}), std::invalid_argument);
  EXPECT_THROW(PropertyListQuery({"Name; DROP"}), std::invalid_argument);
  EXPECT_EQ(q.Build().sql, before);

  EXPECT_EQ(PropertyListQuery::DistinctValuesSql("Sector"),
            "SELECT DISTINCT Sector FROM TProperty");
  // "(All)" names no column, and Name and Number are accepted as filters but have no list of
  // distinct values.
  for (const char* c : {"(All)", "Name", "Number", "Other"})
    EXPECT_THROW(PropertyListQuery::DistinctValuesSql(c), std::invalid_argument) << c;
  EXPECT_THROW(PropertyListQuery::ContainsSql("Portfolio", "x"), std::invalid_argument);

  // The typed "7_%" becomes "%7\_\%%": the outer "%" signs are the wildcards of the substring
  // search, the inner one is literal.
  const kquery::RenderedFilter find = PropertyListQuery::ContainsSql("Number", "7_%");
  EXPECT_EQ(find.sql,
            "SELECT * FROM TProperty WHERE LOWER(Number) LIKE LOWER(:FindText) ESCAPE '\\'");
  ASSERT_EQ(find.params.size(), 1u);
  EXPECT_EQ(std::get<QString>(find.params[0].value), "%7\\_\\%%");
}

}  // namespace
