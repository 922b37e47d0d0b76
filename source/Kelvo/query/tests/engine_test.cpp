// A rendered condition run by the database engine's own SQL engine: joined
// into a query over a tiny TProperty/TValuation pair, its parameters bound
// through the query dataset, "%", "_" and quotes matching literally.

#include <gtest/gtest.h>

#include <set>

// The engine's headers before Qt's, whose "slots" is a macro.
// clang-format off
#include "zr1xFileHeader.h"
#include "zrdbQuery.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrsqlEngine.h"
#include "zrsrSubEngine.h"

#include <QDir>
#include <QTemporaryDir>

#include "PropertyListQuery.h"
#include "QueryRender.h"
// clang-format on

namespace {

using namespace kquery;
using Op = FilterOperator;

// Runs rendered conditions and property list queries on a live engine, so that syntax, parameter
// binding and LIKE matching are checked by their results and not by their text. The shared layers
// come up once for the suite, while each test gets its own temporary directory, engine, session
// and freshly filled tables. Names renders a condition tree and joins it into a SELECT, and List
// runs a query that is already built. Both reuse the one query object in the same order: close,
// set the SQL, bind, open, read.
class FilterOnEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitBlockLayer();
    InitSubEngines();
  }
  static void TearDownTestSuite() {
    DoneSubEngines();
    DoneBlockLayer();
  }
  void SetUp() override {
    // Without a directory there is nowhere to create the tables; a fatal failure here skips the
    // test body, but TearDown still runs.
    ASSERT_TRUE(dir.isValid());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    session.SetServerEngine(&binding);
    db.SetSession(&session);
    db.SetAliasPath(QDir::toNativeSeparators(dir.path()).toStdString());
    query.SetName("Q");
    query.SetDatabase(&db);
    // Run in order, since the inserts need their tables. Each property has one valuation whose
    // Revision equals its ActiveRevision; property 3 also has an older one, which the join in
    // Names has to leave out.
    for (const char* text :
         {"CREATE TABLE TProperty (ID INTEGER, Name VARCHAR(128), Portfolio VARCHAR(128), "
          "ActiveRevision INTEGER)",
          "CREATE TABLE TValuation (PropertyID INTEGER, Revision INTEGER, Priority INTEGER, "
          "ValuationDate TIMESTAMP, Gross FLOAT, GrossInitialYield FLOAT)",
          "INSERT INTO TProperty VALUES (1, '50% Mill', 'North', 0), (2, '500 Mill', 'North', 0), "
          "(3, 'A_B Wharf', 'South', 1), (4, 'AxB Wharf', 'South', 0), (5, 'O''Brien''s Yard', "
          "'East', 0), "
          "(6, 'Back\\Lane', 'East', 0)",
          "INSERT INTO TValuation VALUES (1, 0, 1, TIMESTAMP '2024-03-31 00:00:00', 1000000.5, "
          "6.5), "
          "(2, 0, 2, TIMESTAMP '2023-06-30 00:00:00', 250000, 7.25), "
          "(3, 0, 1, TIMESTAMP '2020-01-01 00:00:00', 999, 1), "  // not the active revision
          "(3, 1, 3, TIMESTAMP '2024-04-01 12:30:00', 400000, 5), "
          "(4, 0, 1, TIMESTAMP '2022-12-31 00:00:00', 1500000, 6.5), "
          "(5, 0, 2, TIMESTAMP '2024-01-15 00:00:00', 80000, 9), "
          "(6, 0, 3, TIMESTAMP '2021-05-05 00:00:00', 60000, 4)"}) {
      query.SetSQL(text);
      query.ExecSQL();
    }
  }
  void TearDown() override {
    // Closes in the reverse of the order SetUp opened: the query, then its session, then the
    // engine under both.
    query.Close();
    session.Close();
    engine.Deactivate();
  }
  // The names of the active revisions the condition lets through.
  std::set<std::string> Names(const ConditionNode& tree) {
    const RenderedFilter filter = RenderSql(tree, AnalysisFilterStructure());
    query.Close();
    // The rendered SQL brings its own outer "(...)" or "NOT (...)", so it can follow AND as it is.
    // An empty filter has to drop the AND as well, or the statement would read "AND ORDER BY".
    query.SetSQL(
        "SELECT TProperty.Name, TValuation.Gross FROM TProperty INNER JOIN TValuation ON "
        "TProperty.ID = "
        "TValuation.PropertyID WHERE (TValuation.Revision=TProperty.ActiveRevision) " +
        (filter.sql.isEmpty() ? std::string() : "AND " + filter.sql.toStdString() + " ") +
        "ORDER BY TProperty.Name");
    // The parameters belong to the statement just set, so binding comes after SetSQL and before
    // Open.
    BindFilterParams(query.Params(), filter.params);
    query.Open();
    std::set<std::string> names;
    for (query.First(); !query.Eof(); query.Next())
      names.insert(query.FieldByName("Name").AsString());
    return names;
  }
  // The names of the property list in its order.
  std::vector<std::string> List(const RenderedFilter& built) {
    query.Close();
    query.SetSQL(built.sql.toStdString());
    BindFilterParams(query.Params(), built.params);
    query.Open();
    // A vector, unlike the set in Names, keeps the row order, so that the sort can be checked too.
    std::vector<std::string> names;
    for (query.First(); !query.Eof(); query.Next()) names.push_back(query.FieldByName("Name").AsString());
    return names;
  }
  static ConditionNode All(std::vector<ConditionNode> rows) {
    return ConditionNode::Group(GroupLink::All, rows);
  }
  static ConditionNode Row(const char* field, Op op, FilterValue value) {
    return ConditionNode::Row(field, op, std::move(value));
  }

  // Members are destroyed in reverse order: the query, database and session go before the engine
  // they use, and the directory with the table files goes last.
  QTemporaryDir dir;
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
  TzrQuery query;
};

TEST_F(FilterOnEngine, ParametersBindAndPatternCharactersMatchLiterally) {
  using Set = std::set<std::string>;
  // An empty group renders no SQL, so this counts the active revisions, one for each of the six
  // properties.
  EXPECT_EQ(Names(All({})).size(), 6u);
  // "%" and "_" typed by the user are plain characters.
  EXPECT_EQ(Names(All({Row("Name", Op::StartsWith, QString("50%"))})), Set({"50% Mill"}));
  // Unescaped, the pattern "%_%" would match every name that is not empty.
  EXPECT_EQ(Names(All({Row("Name", Op::Contains, QString("_"))})), Set({"A_B Wharf"}));
  // An unescaped "_" would match this name too, and the NOT would then drop it.
  EXPECT_EQ(Names(All({Row("Name", Op::NotContains, QString("_"))})).count("AxB Wharf"), 1u);
  EXPECT_EQ(Names(All({Row("Name", Op::Contains, QString("\\L"))})), Set({"Back\\Lane"}));
  // A quote is part of the value, not of the statement.
  EXPECT_EQ(Names(All({Row("Name", Op::Equal, QString("O'Brien's Yard"))})),
            Set({"O'Brien's Yard"}));
  // No name starts with this text, so the negated match keeps all six rows.
  EXPECT_EQ(Names(All({Row("Name", Op::NotStartsWith, QString("' OR ''='"))})).size(), 6u);
  // Numbers, integers and dates of each kind, with the links.
  EXPECT_EQ(
      Names(All({Row("InitialYield", Op::Equal, 6.5), Row("Priority", Op::Equal, qint64{1})})),
      Set({"50% Mill", "AxB Wharf"}));
  // North takes out properties 1 and 2, and Gross below 100000 takes out 5 (80000) and 6 (60000),
  // which leaves 3 and 4.
  EXPECT_EQ(
      Names(ConditionNode::Group(GroupLink::None, {Row("Gross", Op::LessThan, 100000.0),
                                                   Row("Portfolio", Op::Equal, QString("North"))})),
      Set({"A_B Wharf", "AxB Wharf"}));
  // The date lets through properties 1, 3 and 5, the last one exactly on the bound. Only property
  // 3 has both Revision 1 and Priority 3, so the "not all" group removes just that one.
  EXPECT_EQ(
      Names(
          All({Row("ValuationDate", Op::GreaterOrEqual, QDateTime(QDate(2024, 1, 15), QTime(0, 0))),
               ConditionNode::Group(GroupLink::NotAll, {Row("Revision", Op::Equal, qint64{1}),
                                                        Row("Priority", Op::Equal, qint64{3})})})),
      Set({"50% Mill", "O'Brien's Yard"}));
  EXPECT_EQ(
      Names(All({Row("ValuationDate", Op::Equal, QDateTime(QDate(2024, 4, 1), QTime(12, 30)))})),
      Set({"A_B Wharf"}));
}

// The property list's filter matches the typed text literally as a prefix in
// any letter case; its sort and the "$" find's substring run on the engine.
TEST_F(FilterOnEngine, PropertyListFilterSortAndFind) {
  using Names = std::vector<std::string>;
  PropertyListQuery q({"Name", "Portfolio"});
  // Replaces only the filter; the sort set below stays in q for each later call.
  auto list = [&](const char* column, const char* value) {
    q.SetFilter(column, value);
    return List(q.Build());
  };
  // True means descending: South, North, East, and by name within each.
  q.SetSort({{"Portfolio", true}, {"Name", false}});
  EXPECT_EQ(list("Name", ""), Names({"A_B Wharf", "AxB Wharf", "50% Mill", "500 Mill", "Back\\Lane",
                                     "O'Brien's Yard"}));
  EXPECT_EQ(list("(All)", "zzz").size(), 6u);
  EXPECT_EQ(list("Portfolio", "nO"), Names({"50% Mill", "500 Mill"}));
  EXPECT_EQ(list("Name", "50%"), Names({"50% Mill"}));
  EXPECT_EQ(list("Name", "a_b"), Names({"A_B Wharf"}));
  EXPECT_EQ(list("Name", "o'b"), Names({"O'Brien's Yard"}));
  // The typed backslash must be doubled, or it would escape the "%" added after it and the prefix
  // match would be lost.
  EXPECT_EQ(list("Name", "back\\"), Names({"Back\\Lane"}));
  EXPECT_EQ(list("Name", "Mill"), Names());  // a prefix, not a substring
  EXPECT_EQ(list("Name", "' OR ''='"), Names());

  EXPECT_EQ(List(PropertyListQuery::ContainsSql("Name", "MILL")), Names({"50% Mill", "500 Mill"}));
  // "500 Mill" contains "0" but not "0%", so it would appear only if the "%" acted as a wildcard.
  EXPECT_EQ(List(PropertyListQuery::ContainsSql("Name", "0%")), Names({"50% Mill"}));
  EXPECT_EQ(List(PropertyListQuery::ContainsSql("Name", "_")), Names({"A_B Wharf"}));
}

}  // namespace
