/*
 * Checks the SQL parser by turning the tree it returns back into text and comparing that with an
 * expected string. One Render overload prints a condition and calls itself for the children; the
 * other prints a statement and hands its where part to the first. Tables of texts cover what must
 * parse and what must be refused, and two smaller tests cover very deep nesting and the counting
 * of comparisons. The tests share no changing state, so they can run in any order.
 */
#include "sql/sql_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace sql {
namespace {

// A compact rendering of a parsed statement, so each case compares the whole
// tree in one assertion.
std::string Render(const TSqlCondition& c) {
  switch (c.fKind) {
    case TSqlCondition::TKind::kComparison: {
      // Indexed by the numeric value of the operator, so the entries must keep the order of the
      // enum. The word operators carry their own blanks; the two null tests have no blank at the
      // end because no value follows.
      static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">=", " IN ", " IS NULL", " IS NOT NULL", " LIKE "};
      std::string out = c.fComparison.fName + kOps[static_cast<int>(c.fComparison.fOperator)];
      for (size_t i = 0; i < c.fComparison.fValues.size(); ++i) {
        const TSqlValue& v = c.fComparison.fValues[i];
        if (i) out += ",";
        // The three kinds print differently so that a mix-up shows: Name = null gives Name=NULL,
        // Name = 'null' gives Name='null', and a bare word or number gives <abc> or <1>. Quotes
        // inside a string are not doubled again, so 'it''s' must come out as 'it's'.
        if (v.fKind == TSqlValue::TKind::kNull) out += "NULL";
        if (v.fKind == TSqlValue::TKind::kString) out += "'" + v.fText + "'";
        if (v.fKind == TSqlValue::TKind::kToken) out += "<" + v.fText + ">";
      }
      return out;
    }
    case TSqlCondition::TKind::kNot:
      return "NOT(" + Render(*c.fChildren[0]) + ")";
    // Whatever is not a comparison, NOT or AND prints as OR, so a new kind needs its own case. The
    // brackets make precedence visible: a=1 OR b=2 AND c=3 gives OR(a=<1>; AND(b=<2>; c=<3>)).
    default: {
      std::string out = c.fKind == TSqlCondition::TKind::kAnd ? "AND(" : "OR(";
      for (size_t i = 0; i < c.fChildren.size(); ++i) out += (i ? "; " : "") + Render(*c.fChildren[i]);
      return out + ")";
    }
  }
}

std::string Render(const TSqlStatement& s) {
  std::string out = "select[";
  for (size_t i = 0; i < s.fSelect.size(); ++i) {
    const TSqlSelectItem& item = s.fSelect[i];
    if (i) out += ",";
    // Also indexed by enum value; the empty first entry belongs to a plain column, which gets no
    // brackets either.
    static const char* const kFunctions[] = {"", "count", "max", "distinct"};
    out += kFunctions[static_cast<int>(item.fFunction)];
    if (item.fFunction != TSqlFunction::kNone) out += "(";
    out += item.fStar ? "*" : item.fName;
    if (item.fFunction != TSqlFunction::kNone) out += ")";
    if (!item.fAlias.empty()) out += " as " + item.fAlias;
  }
  out += "] from " + s.fTable;
  if (s.fWhere) out += " where " + Render(*s.fWhere);
  if (!s.fGroupBy.empty()) {
    out += " group";
    for (const auto& g : s.fGroupBy) out += " " + g;
  }
  if (!s.fOrderBy.empty()) {
    out += " order";
    // The direction is printed even when the text names none, so ORDER BY Kind shows its ascending
    // default as Kind+.
    for (const auto& o : s.fOrderBy) out += " " + o.fName + (o.fDescending ? "-" : "+");
  }
  // Zero prints nothing, so this rendering cannot tell LIMIT 0 from a missing LIMIT.
  if (s.fLimit) out += " limit " + std::to_string(s.fLimit);
  if (s.fOffset) out += " offset " + std::to_string(s.fOffset);
  return out;
}

TEST(SqlParserTest, ParsesTheGrammar) {
  struct {
    const char* fText;
    const char* fExpected;
  } cases[] = {
      {"SELECT RowID FROM QXVKind", "select[RowID] from QXVKind"},
      {"select * from qxv;", "select[*] from qxv"},
      {"SELECT count(*) FROM QXV", "select[count(*)] from QXV"},
      {"SELECT COUNT( * ) AS n FROM QXV ;", "select[count(*) as n] from QXV"},
      {"SELECT MAX(ID) FROM QXV", "select[max(ID)] from QXV"},
      {"SELECT DISTINCT(Kind) as k FROM QXV", "select[distinct(Kind) as k] from QXV"},
      {"SELECT Ident,Kind,RowID FROM QXV", "select[Ident,Kind,RowID] from QXV"},
      {"SELECT RowID,Name FROM QXVKind WHERE Name='todo'", "select[RowID,Name] from QXVKind where Name='todo'"},
      {"SELECT ID FROM QXV WHERE Kind>1", "select[ID] from QXV where Kind><1>"},
      {"SELECT ID FROM QXV WHERE Kind = 1 and Ident='abc'", "select[ID] from QXV where AND(Kind=<1>; Ident='abc')"},
      {"SELECT ID FROM T WHERE a=1 OR b=2 AND c=3", "select[ID] from T where OR(a=<1>; AND(b=<2>; c=<3>))"},
      {"SELECT ID FROM T WHERE (a=1 OR b=2) AND NOT c<>3",
       "select[ID] from T where AND(OR(a=<1>; b=<2>); NOT(c<><3>))"},
      {"SELECT ID FROM T WHERE ((a<=-5))", "select[ID] from T where a<=<-5>"},
      {"SELECT ID FROM T WHERE a>=x.y", "select[ID] from T where a>=<x.y>"},
      {"SELECT ID FROM T WHERE ID in (3, 1,'2')", "select[ID] from T where ID IN <3>,<1>,'2'"},
      {"SELECT ID FROM T WHERE Data is null", "select[ID] from T where Data IS NULL"},
      {"SELECT ID FROM T WHERE Data IS NOT NULL", "select[ID] from T where Data IS NOT NULL"},
      {"SELECT ID FROM T WHERE Name like 'a%'", "select[ID] from T where Name LIKE 'a%'"},
      {"SELECT ID FROM T WHERE Name = null", "select[ID] from T where Name=NULL"},
      {"SELECT ID FROM T WHERE Name = 'null'", "select[ID] from T where Name='null'"},
      {"SELECT ID FROM T WHERE Name='it''s' AND Ident=\"say \"\"hi\"\"\"",
       "select[ID] from T where AND(Name='it's'; Ident='say \"hi\"')"},
      {"SELECT ID FROM T WHERE Name=abc;", "select[ID] from T where Name=<abc>"},
      {"SELECT RowID FROM QXV WHERE Kind=1 ORDER BY Ident DESC, Kind asc LIMIT 10 OFFSET 20",
       "select[RowID] from QXV where Kind=<1> order Ident- Kind+ limit 10 offset 20"},
      {"SELECT Kind FROM QXV GROUP BY Kind ORDER BY Kind", "select[Kind] from QXV group Kind order Kind+"},
      {"SELECT RowID FROM QXV LIMIT 1", "select[RowID] from QXV limit 1"},
      {"SELECT RowID FROM QXV OFFSET 3", "select[RowID] from QXV offset 3"},
      {"  SELECT\tRowID\r\nFROM QXV  ", "select[RowID] from QXV"},
  };
  for (const auto& c : cases) {
    std::optional<TSqlStatement> parsed = ParseSqlStatement(c.fText);
    // ASSERT ends the test here, because the next line dereferences the result. A wrong rendering
    // only uses EXPECT, so the remaining cases still run.
    ASSERT_TRUE(parsed) << c.fText;
    EXPECT_EQ(Render(*parsed), c.fExpected) << c.fText;
  }
}

TEST(SqlParserTest, RejectsWhatIsNotInTheGrammar) {
  // Most texts are one step away from an accepted one. LIMIT and OFFSET, for example, are fine in
  // that order but refused when swapped or repeated, and the last number has twenty digits, more
  // than 64 bits can hold.
  const char* errors[] = {
      "",
      "SELECT",
      "SELECT FROM QXV",
      "SELECT RowID QXV",
      "SELECT RowID FROM",
      "SELECT RowID FROM QXV WHERE",
      "SELECT RowID FROM QXV WHERE Kind",
      "SELECT RowID FROM QXV WHERE Kind=",
      "SELECT RowID FROM QXV WHERE Kind!=1",
      "SELECT RowID FROM QXV WHERE Name='open",
      "SELECT RowID FROM QXV WHERE (Kind=1",
      "SELECT RowID FROM QXV WHERE Kind=1)",
      "SELECT RowID FROM QXV WHERE Kind=1 AND",
      "SELECT RowID FROM QXV WHERE ID IN ()",
      "SELECT RowID FROM QXV WHERE ID IN (1,2",
      "SELECT RowID FROM QXV WHERE Data IS NOTHING",
      "SELECT RowID FROM QXV LIMIT x",
      "SELECT RowID FROM QXV LIMIT -1",
      "SELECT RowID FROM QXV ORDER Kind",
      "SELECT RowID FROM QXV; DROP TABLE QXV",
      "SELECT RowID FROM QXV LIMIT 1 LIMIT 2",
      "SELECT RowID FROM QXV OFFSET 1 LIMIT 2",
      "SELECT RowID FROM QXV ;;",
      "SELECT COUNT(Kind) FROM QXV",
      "SELECT MAX(*) FROM QXV",
      "SELECT RowID AS FROM QXV",
      "SELECT RowID, FROM QXV",
      "SELECT RowID FROM QXV, QXVKind",
      "SELECT RowID FROM QXV WHERE Kind = 1 AND Ident IN",
      "DELETE FROM QXV",
      "UPDATE QXV SET Kind=1",
      "SELECT RowID FROM QXV LIMIT 99999999999999999999",
  };
  for (const char* text : errors) EXPECT_FALSE(ParseSqlStatement(text)) << text;
}

TEST(SqlParserTest, BoundsNesting) {
  // A parser that recursed once per bracket without a bound could run out of stack here, so the
  // expected answer is a refusal, not a crash.
  std::string deep = "SELECT ID FROM T WHERE " + std::string(100000, '(') + "a=1" + std::string(100000, ')');
  EXPECT_FALSE(ParseSqlStatement(deep));
  std::string nots = "SELECT ID FROM T WHERE ";
  // NOT nests without any bracket, so a bound that counted brackets alone would miss this text.
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_FALSE(ParseSqlStatement(nots + "a=1"));
  std::string shallow = "SELECT ID FROM T WHERE " + std::string(10, '(') + "a=1" + std::string(10, ')');
  EXPECT_TRUE(ParseSqlStatement(shallow));
}

TEST(SqlParserTest, CountsComparisons) {
  // Both dereferences are unchecked: each text given here must parse and have a WHERE.
  auto count = [](const char* text) { return ParseSqlStatement(text)->fWhere->ComparisonCount(); };
  EXPECT_EQ(count("SELECT ID FROM T WHERE (a=1)"), 1u);
  EXPECT_EQ(count("SELECT ID FROM T WHERE NOT a=1"), 1u);
  // a=1 and b=2 count one each and the whole IN list counts one, whatever its length: 3 in all.
  EXPECT_EQ(count("SELECT ID FROM T WHERE a=1 and (b=2 or c in (1,2))"), 3u);
}

}  // namespace
}  // namespace sql
