// The condition renderer: every operator on each field kind, the four links
// in nested groups, rows switched off, the empty tree, values that would
// change a pasted statement or a LIKE pattern, numbers and dates under a
// comma-decimal locale, and rows it must refuse.

#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>

#include "QueryRender.h"

namespace {

using namespace kquery;
using Op = FilterOperator;

// Builds small condition trees by hand and compares what RenderSql and RenderText make of them
// character for character, with no engine involved. All tests share the structure returned here.
// Most put the same tree through both renderers, so that the SQL with its parameters and the
// readable text are held to the same rows. The later tests cover trees that must be refused,
// through the exception or through TryRender, and the helpers that find the row holding a filter
// up.
const FilterStructure& S() { return AnalysisFilterStructure(); }

// Wraps a row in an "all" group, which with a single row renders as "(row)" with no link word.
ConditionNode One(const ConditionNode& row) { return ConditionNode::Group(GroupLink::All, {row}); }

TEST(QueryStructure, TwentySevenFieldsInTwoGroupsWithTheirColumnsAndLists) {
  EXPECT_EQ(S().tables, QStringList({"TProperty", "TValuation"}));
  ASSERT_EQ(S().fields.size(), 27u);
  int property = 0, lookups = 0;
  for (const FilterField& f : S().fields) {
    // The comparison adds 1 or 0, so both sums count the matching fields.
    property += f.group == "Property";
    lookups += !f.lookupList.isEmpty();
  }
  EXPECT_EQ(property, 12);
  EXPECT_EQ(lookups, 4);
  EXPECT_EQ(S().Find("Sector")->lookupList, "Sector");
  // A field can have three names: trees use "RevYield", the readable text writes the expression
  // "ReversionaryYield", and the SQL uses the column "TValuation.GrossRevYield".
  EXPECT_EQ(S().Find("RevYield")->expression, "ReversionaryYield");
  EXPECT_EQ(S().Find("RevYield")->column, "TValuation.GrossRevYield");
  EXPECT_EQ(S().Find("InitialYield")->column, "TValuation.GrossInitialYield");
  EXPECT_EQ(S().Find("Postcode")->column, "TProperty.Postcode");
  EXPECT_EQ(S().Find("Tenure")->kind, FieldKind::Integer);
  EXPECT_EQ(S().Find("ValuationDate")->kind, FieldKind::DateTime);
  // Six comparisons, the null test and four LIKE forms; the LIKE forms are refused on numbers, as
  // RowsItCannotRenderAreRefused shows for Gross.
  EXPECT_EQ(OperatorsFor(FieldKind::Text).size(), 11u);
  EXPECT_EQ(OperatorsFor(FieldKind::Float).back(), Op::IsNull);
  EXPECT_EQ(OperatorCaption(Op::NotStartsWith), "does not start with");
  EXPECT_EQ(OperatorCaption(Op::GreaterOrEqual), "is greater than or equal to");
}

TEST(QueryRender, EveryOperatorOnEachFieldKind) {
  // The single-digit hour and minute show that the text pads them: "09:05".
  const QDateTime march(QDate(2024, 3, 31), QTime(9, 5));
  // One row with its expected forms. For LIKE operators param is the finished pattern, such as
  // "Mi%" for the typed "Mi", and not the value the row holds.
  struct Case {
    const char* field;
    Op op;
    FilterValue value;
    const char* sql;    // inside the brackets of the one group
    FilterValue param;  // monostate: none
    const char* text;
  } cases[] = {
      {"Name", Op::Equal, QString("Mill"), "TProperty.Name = :Filter1", QString("Mill"),
       "Name = 'Mill'"},
      {"Name", Op::NotEqual, QString("Mill"), "TProperty.Name <> :Filter1", QString("Mill"),
       "Name <> 'Mill'"},
      {"Name", Op::LessThan, QString("M"), "TProperty.Name < :Filter1", QString("M"), "Name < 'M'"},
      {"Name", Op::LessOrEqual, QString("M"), "TProperty.Name <= :Filter1", QString("M"),
       "Name <= 'M'"},
      {"Name", Op::GreaterThan, QString("M"), "TProperty.Name > :Filter1", QString("M"),
       "Name > 'M'"},
      {"Name", Op::GreaterOrEqual, QString("M"), "TProperty.Name >= :Filter1", QString("M"),
       "Name >= 'M'"},
      {"Name", Op::IsNull, {}, "TProperty.Name IS NULL", {}, "Name is null"},
      {"Name", Op::StartsWith, QString("Mi"), "TProperty.Name LIKE :Filter1 ESCAPE '\\'",
       QString("Mi%"), "Name like 'Mi%'"},
      {"Name", Op::NotStartsWith, QString("Mi"), "NOT (TProperty.Name LIKE :Filter1 ESCAPE '\\')",
       QString("Mi%"), "not(Name like 'Mi%')"},
      {"Portfolio", Op::Contains, QString("ill"), "TProperty.Portfolio LIKE :Filter1 ESCAPE '\\'",
       QString("%ill%"), "Portfolio like '%ill%'"},
      {"Address2", Op::NotContains, QString("ill"),
       "NOT (TProperty.Address2 LIKE :Filter1 ESCAPE '\\')", QString("%ill%"),
       "not(Address2 like '%ill%')"},
      {"Priority", Op::Equal, qint64{2}, "TValuation.Priority = :Filter1", qint64{2},
       "Priority = 2"},
      {"Tenure", Op::NotEqual, qint64{-1}, "TValuation.Tenure <> :Filter1", qint64{-1},
       "Tenure <> -1"},
      {"Revision", Op::LessThan, qint64{3}, "TValuation.Revision < :Filter1", qint64{3},
       "Revision < 3"},
      {"Priority", Op::LessOrEqual, qint64{1}, "TValuation.Priority <= :Filter1", qint64{1},
       "Priority <= 1"},
      {"Priority", Op::GreaterThan, qint64{1}, "TValuation.Priority > :Filter1", qint64{1},
       "Priority > 1"},
      {"Priority", Op::GreaterOrEqual, qint64{3}, "TValuation.Priority >= :Filter1", qint64{3},
       "Priority >= 3"},
      {"Tenure", Op::IsNull, {}, "TValuation.Tenure IS NULL", {}, "Tenure is null"},
      {"InitialYield", Op::Equal, 6.5, "TValuation.GrossInitialYield = :Filter1", 6.5,
       "InitialYield = 6.5"},
      {"RevYield", Op::NotEqual, 0.0, "TValuation.GrossRevYield <> :Filter1", 0.0,
       "ReversionaryYield <> 0"},
      {"Gross", Op::LessThan, 1250000.25, "TValuation.Gross < :Filter1", 1250000.25,
       "Gross < 1250000.25"},
      {"NPV", Op::LessOrEqual, -0.5, "TValuation.NPV <= :Filter1", -0.5, "NPV <= -0.5"},
      {"TotalERV", Op::GreaterThan, 1e20, "TValuation.TotalERV > :Filter1", 1e20,
       "TotalERV > 1e+20"},
      {"IRR", Op::GreaterOrEqual, 7.125, "TValuation.IRR >= :Filter1", 7.125, "IRR >= 7.125"},
      {"Net", Op::IsNull, {}, "TValuation.Net IS NULL", {}, "Net is null"},
      {"ValuationDate", Op::Equal, march, "TValuation.ValuationDate = :Filter1", march,
       "ValuationDate = '2024-03-31 09:05'"},
      {"ValuationDate", Op::NotEqual, march, "TValuation.ValuationDate <> :Filter1", march,
       "ValuationDate <> '2024-03-31 09:05'"},
      {"ValuationDate", Op::LessThan, march, "TValuation.ValuationDate < :Filter1", march,
       "ValuationDate < '2024-03-31 09:05'"},
      {"ValuationDate", Op::LessOrEqual, march, "TValuation.ValuationDate <= :Filter1", march,
       "ValuationDate <= '2024-03-31 09:05'"},
      {"ValuationDate", Op::GreaterThan, march, "TValuation.ValuationDate > :Filter1", march,
       "ValuationDate > '2024-03-31 09:05'"},
      {"ValuationDate", Op::GreaterOrEqual, march, "TValuation.ValuationDate >= :Filter1", march,
       "ValuationDate >= '2024-03-31 09:05'"},
      {"ValuationDate",
       Op::IsNull,
       {},
       "TValuation.ValuationDate IS NULL",
       {},
       "ValuationDate is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + OperatorCaption(c.op).toStdString());
    const ConditionNode tree = One(ConditionNode::Row(c.field, c.op, c.value));
    const RenderedFilter r = RenderSql(tree, S());
    // The table leaves out the parentheses of the group that One adds, so they are put back here
    // and for the text below.
    EXPECT_EQ(r.sql, QStringLiteral("(") + c.sql + ")");
    // A null test compares with nothing, so it must leave no parameter behind; any other row in
    // the table gives exactly one, named Filter1.
    if (std::holds_alternative<std::monostate>(c.param))
      EXPECT_TRUE(r.params.empty());
    else
      EXPECT_EQ(r.params, (std::vector<FilterParam>{{"Filter1", c.param}}));
    EXPECT_EQ(RenderText(tree, S()), QStringLiteral("(") + c.text + ")");
  }
}

TEST(QueryRender, NestedGroupsWithEachLinkAndRowsSwitchedOff) {
  const ConditionNode a = ConditionNode::Row("Region", Op::Equal, QString("North"));
  const ConditionNode b = ConditionNode::Row("Gross", Op::GreaterThan, 100.0);
  // The last argument switches the row off. Its field and value are valid, so only the switch
  // keeps it out.
  const ConditionNode off = ConditionNode::Row("Name", Op::Equal, QString("Gone"), false);
  struct Case {
    GroupLink inner;
    const char* sql;
    const char* text;
  } cases[] = {
      {GroupLink::All,
       "((TProperty.Region = :Filter1 AND TValuation.Gross > :Filter2) OR TValuation.Priority IS "
       "NULL)",
       "((Region = 'North' and Gross > 100) or Priority is null)"},
      {GroupLink::Any,
       "((TProperty.Region = :Filter1 OR TValuation.Gross > :Filter2) OR TValuation.Priority IS "
       "NULL)",
       "((Region = 'North' or Gross > 100) or Priority is null)"},
      {GroupLink::None,
       "(NOT (TProperty.Region = :Filter1 OR TValuation.Gross > :Filter2) OR TValuation.Priority "
       "IS NULL)",
       "(not (Region = 'North' or Gross > 100) or Priority is null)"},
      {GroupLink::NotAll,
       "(NOT (TProperty.Region = :Filter1 AND TValuation.Gross > :Filter2) OR TValuation.Priority "
       "IS NULL)",
       "(not (Region = 'North' and Gross > 100) or Priority is null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LinkCaption(c.inner).toStdString());
    // The switched-off row stands before, between and after the live ones, so a stray link word or
    // a skipped parameter number would show at any of these places.
    const ConditionNode tree =
        ConditionNode::Group(GroupLink::Any, {ConditionNode::Group(c.inner, {off, a, off, b}), off,
                                              ConditionNode::Row("Priority", Op::IsNull, {})});
    const RenderedFilter r = RenderSql(tree, S());
    EXPECT_EQ(r.sql, c.sql);
    // The same for each inner link: a comes before b in the text and numbers follow that order,
    // while the null test on Priority uses none.
    EXPECT_EQ(r.params,
              (std::vector<FilterParam>{{"Filter1", QString("North")}, {"Filter2", 100.0}}));
    EXPECT_EQ(RenderText(tree, S()), c.text);
  }
  // The outer link words negate a whole group; a group whose rows are all
  // off, and an empty one, drop out.
  const ConditionNode tree = ConditionNode::Group(
      GroupLink::None,
      {a, ConditionNode::Group(GroupLink::All, {off}), ConditionNode::Group(GroupLink::Any), b});
  // The prefix changes only the parameter names, here to P1 and P2. The two groups that drop out
  // take no number and leave no "OR" behind.
  EXPECT_EQ(RenderSql(tree, S(), "P").sql,
            "NOT (TProperty.Region = :P1 OR TValuation.Gross > :P2)");
  EXPECT_EQ(RenderText(tree, S()), "not (Region = 'North' or Gross > 100)");
}

TEST(QueryRender, EmptyTreesAreNoFilter) {
  const ConditionNode off = ConditionNode::Row("Name", Op::Equal, QString("x"), false);
  // The value is missing and the operator needs one, so the row renders nothing although it is
  // switched on.
  const ConditionNode waiting =
      ConditionNode::Row("Priority", Op::GreaterThan, {});  // no value typed yet
  // Emptiness passes upwards: in the last tree the inner group has no live row, so the outer one
  // has nothing either and must not come out as "NOT ()".
  for (const ConditionNode& tree :
       {ConditionNode::Group(GroupLink::All), ConditionNode::Group(GroupLink::None, {off, waiting}),
        ConditionNode::Group(GroupLink::NotAll, {ConditionNode::Group(GroupLink::Any, {off})})}) {
    const RenderedFilter r = RenderSql(tree, S());
    EXPECT_TRUE(r.sql.isEmpty());
    EXPECT_TRUE(r.params.empty());
    EXPECT_TRUE(RenderText(tree, S()).isEmpty());
  }
}

TEST(QueryRender, QuotesAndPatternCharactersStayInTheValues) {
  // What the user typed, the parameter it must become and the readable text. Backslashes are
  // doubled for C++, so "50\\%\\_off%" is the value 50\%\_off%.
  struct Case {
    Op op;
    const char* typed;
    const char* param;
    const char* text;
  } cases[] = {
      {Op::Equal, "O'Brien's", "O'Brien's", "(Name = 'O''Brien''s')"},
      {Op::Equal, "x' OR 1=1 --", "x' OR 1=1 --", "(Name = 'x'' OR 1=1 --')"},
      {Op::StartsWith, "50%_off", "50\\%\\_off%", "(Name like '50%_off%')"},
      {Op::Contains, "a\\b'", "%a\\\\b'%", "(Name like '%a\\b''%')"},
      {Op::NotContains, "%", "%\\%%", "(not(Name like '%%%'))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const ConditionNode tree = One(ConditionNode::Row("Name", c.op, QString(c.typed)));
    const RenderedFilter r = RenderSql(tree, S());
    // The typed text may travel only in the parameter, so the statement must not contain it
    // anywhere.
    EXPECT_FALSE(r.sql.contains(c.typed)) << r.sql.toStdString();
    ASSERT_EQ(r.params.size(), 1u);
    EXPECT_EQ(std::get<QString>(r.params[0].value), c.param);
    // The readable text doubles quotes but shows no LIKE escapes: a\b' gives the parameter %a\\b'%
    // and the text '%a\b''%'.
    EXPECT_EQ(RenderText(tree, S()), c.text);
  }
}

// by hand: the number and date as written in the C locale
QString TextUnderLocale() {
  // The number has a fraction and more than three digits before it, so either a decimal comma or a
  // thousands separator would show in the text.
  const ConditionNode tree = ConditionNode::Group(
      GroupLink::All, {ConditionNode::Row("Gross", Op::GreaterThan, 1234567.5),
                       ConditionNode::Row("ValuationDate", Op::LessThan,
                                          QDateTime(QDate(2023, 12, 1), QTime(0, 0)))});
  return RenderText(tree, S());
}
const char* const kTextUnderLocale = "(Gross > 1234567.5 and ValuationDate < '2023-12-01 00:00')";

TEST(QueryRender, NumbersAndDatesIgnoreQtsDefaultLocale) {
  // German formatting would write the number as "1.234.567,5".
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString text = TextUnderLocale();
  // The default locale holds for the whole process, so it is put back before the check and later
  // tests run under the C locale again.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(text, kTextUnderLocale);
}

TEST(QueryRender, NumbersAndDatesIgnoreTheProcessLocale) {
  const char* chosen = nullptr;
  // Takes the first locale that is installed; setlocale returns null and changes nothing for one
  // that is not.
  for (const char* l : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, l)) {
      chosen = l;
      break;
    }
  // With the decimal point still in force the test would pass without proving anything, so it is
  // skipped instead.
  if (!chosen) GTEST_SKIP() << "no comma-decimal locale installed";
  // Rendered while the chosen locale is active, and compared only after the reset.
  const QString text = TextUnderLocale();
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(text, kTextUnderLocale) << chosen;
}

TEST(QueryRender, RowsItCannotRenderAreRefused) {
  // Each row breaks one rule and is valid otherwise, so a row that rendered would point to the
  // check that failed.
  const ConditionNode rows[] = {
      ConditionNode::Row("Nowhere", Op::Equal, QString("x")),       // no such field
      ConditionNode::Row("Gross", Op::StartsWith, QString("1")),    // LIKE on a number
      ConditionNode::Row("Gross", Op::Equal, QString("1")),         // value of another kind
      ConditionNode::Row("NPV", Op::Equal, std::nan("")),           // not finite
      ConditionNode::Row("ValuationDate", Op::Equal, QDateTime()),  // not a date
  };
  for (const ConditionNode& row : rows) {
    SCOPED_TRACE(row.field.toStdString());
    // Both renderers must refuse the row, so that neither form exists without the other.
    EXPECT_THROW(RenderSql(One(row), S()), std::invalid_argument);
    EXPECT_THROW(RenderText(One(row), S()), std::invalid_argument);
    // Switched off, the same row is harmless.
    ConditionNode off = row;
    // A switched-off row is left out before its field, operator or value is checked, so a row that
    // would be refused cannot block the rest of the tree.
    off.enabled = false;
    EXPECT_TRUE(RenderSql(One(off), S()).sql.isEmpty());
  }
}

// A typed number that did not read holds the filter up (never dropped
// quietly), unless its row takes no part or takes no value.
TEST(QueryRender, UnreadNumbersAreRefusedWithTheirMessage) {
  // The value stays empty because the typed text did not read as a number. The unread text set
  // next is what tells this row from one that is only waiting, which would quietly render nothing.
  ConditionNode row = ConditionNode::Row("Gross", Op::GreaterThan, {});
  row.unread = "600000x";
  try {
    RenderSql(One(row), S());
    // Reached only if nothing was thrown. EXPECT_THROW would not do here, because the message is
    // checked as well.
    ADD_FAILURE() << "rendered";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Gross: '600000x' is not a valid number.");
  }
  // A good row beside an unread one a level further down: the whole tree is refused, not just the
  // group that holds the bad row.
  const ConditionNode nested = ConditionNode::Group(GroupLink::Any, {ConditionNode::Row("Name", Op::Equal, QString("x")), One(row)});
  const ConditionNode* found = FirstUnreadRow(nested, S());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->unread, "600000x");
  ConditionNode off = row;
  off.enabled = false;
  // The null test takes no value, so leftover unread text must not hold it up.
  ConditionNode isNull = row;
  isNull.op = Op::IsNull;
  // The two pass for different reasons: the first renders nothing, the second renders its IS NULL.
  // Neither search function may name them.
  for (const ConditionNode& harmless : {off, isNull}) {
    EXPECT_NO_THROW(RenderSql(One(harmless), S()));
    EXPECT_EQ(FirstUnreadRow(One(harmless), S()), nullptr);
    EXPECT_EQ(FirstRowWithoutValue(One(harmless), S()), nullptr);
  }
  // TryRender answers the refusal instead of throwing it, with neither form.
  const Rendering refused = TryRender(nested, S());
  EXPECT_EQ(refused.refusal, "Gross: '600000x' is not a valid number.");
  // The Name row alone could have rendered, yet nothing of it may remain beside a refusal.
  EXPECT_TRUE(refused.filter.sql.isEmpty() && refused.filter.params.empty() &&
              refused.text.isEmpty());
  const Rendering both =
      TryRender(One(ConditionNode::Row("Gross", Op::GreaterThan, 2800000.0)), S());
  EXPECT_EQ(both.filter.sql, "(TValuation.Gross > :Filter1)");
  EXPECT_EQ(both.text, "(Gross > 2800000)");
  EXPECT_TRUE(both.refusal.isEmpty());
  // Rent is not in the structure; the refusal carries the exception's message unchanged.
  EXPECT_EQ(TryRender(One(ConditionNode::Row("Rent", Op::Equal, 1.0)), S()).refusal,
            "Unknown filter field \"Rent\"");
}

// A number or date row with nothing entered renders nothing (it waits for
// its value), yet is no value a run can take; a text row waits alike and
// holds nothing up.
TEST(QueryRender, NumberAndDateRowsWithoutAValueAreNamed) {
  // Fields of each kind and the message expected when their box is empty. Whole numbers have a
  // wording of their own.
  const struct {
    const char* field;
    const char* message;  // "" when it holds nothing up
  } cases[] = {
      {"Gross", "Gross: an empty box is not a valid number."},
      {"Priority", "Priority: an empty box is not a valid whole number."},
      {"ValuationDate", "ValuationDate: an empty box is not a valid date."},
      {"Name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const ConditionNode waiting = ConditionNode::Row(c.field, Op::GreaterThan, {});
    // The waiting row sits in a nested group, so the search has to go down into groups to find it.
    const ConditionNode tree =
        ConditionNode::Group(GroupLink::Any, {ConditionNode::Row("Name", Op::Equal, QString("x")),
                                              ConditionNode::Group(GroupLink::All, {waiting})});
    // The waiting row drops out, its group with it, and the "OR" too, since only one row is left.
    EXPECT_EQ(RenderSql(tree, S()).sql, "(TProperty.Name = :Filter1)");
    const ConditionNode* found = FirstRowWithoutValue(tree, S());
    // A null result counts as an empty message, which is what the text field expects.
    EXPECT_EQ(found ? UnreadMessage(*found, S()) : QString(), c.message);
  }
}

// Groups nest down to the limit and no deeper.
TEST(QueryRender, GroupsDeeperThanTheLimitAreRefused) {
  // Starts as a bare row; each pass of the loop wraps it in one more group, so it ends inside
  // exactly kMaxGroupDepth of them.
  ConditionNode tree = ConditionNode::Row("Priority", Op::Equal, qint64{1});
  for (int depth = 0; depth < kMaxGroupDepth; ++depth) tree = ConditionNode::Group(GroupLink::None, {tree});
  const ConditionNode atLimit = One(tree);
  // The root group that One adds does not count towards the depth. With a limit of 2 the SQL would
  // be "(NOT (NOT (TValuation.Priority = :Filter1)))", which has one closing parenthesis more than
  // the limit.
  EXPECT_EQ(GroupDepth(atLimit), kMaxGroupDepth);
  // by hand: the root's parentheses, then NOT ( per nested group
  EXPECT_EQ(RenderSql(atLimit, S()).sql,
            "(" + QString("NOT (").repeated(kMaxGroupDepth) + "TValuation.Priority = :Filter1" +
                QString(")").repeated(kMaxGroupDepth + 1));
  // One more group between the root and the tree makes the depth kMaxGroupDepth + 1, the smallest
  // that must be refused.
  EXPECT_THROW(RenderSql(One(ConditionNode::Group(GroupLink::All, {tree})), S()), std::invalid_argument);
  EXPECT_THROW(RenderText(One(ConditionNode::Group(GroupLink::All, {tree})), S()), std::invalid_argument);
}

}  // namespace
