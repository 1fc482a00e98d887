// The parsed form of one SELECT statement of the subset the table stores
// answer by themselves. Plain value types built by ParseSqlStatement
// (sql_parser.h) and read by the evaluation (sql_eval.h); nothing here
// knows a table: names are kept as written and resolved at evaluation.
#ifndef VELMARIN_SQL_SQL_AST_H_
#define VELMARIN_SQL_SQL_AST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sql {

enum class TSqlFunction : uint8_t { kNone, kCount, kMax, kDistinct };

// One item of the select list: "*", a name, COUNT(*), MAX(name) or
// DISTINCT(name), with the alias given after AS (which changes nothing).
struct TSqlSelectItem {
  bool fStar = false;  // "*" (also the argument of COUNT(*))
  TSqlFunction fFunction = TSqlFunction::kNone;
  std::string fName;  // the field (or "ID"/"RowID") named
  std::string fAlias;
};

enum class TSqlOperator : uint8_t {
  kEqual,
  kNotEqual,
  kLess,
  kLessOrEqual,
  kGreater,
  kGreaterOrEqual,
  kIn,
  kIsNull,
  kIsNotNull,
  kLike
};

// A value on the right of an operator.
struct TSqlValue {
  enum class TKind : uint8_t { kString, kNull, kToken };
  TKind fKind = TKind::kToken;
  std::string fText;  // unquoted string or bare token; empty for NULL
};

// "name operator value": one leaf of a WHERE condition. IN holds its list in
// fValues; IS NULL / IS NOT NULL hold none; the others exactly one.
struct TSqlComparison {
  std::string fName;
  TSqlOperator fOperator = TSqlOperator::kEqual;
  std::vector<TSqlValue> fValues;
};

// A WHERE condition as a tree: a comparison, NOT of one condition, or AND /
// OR of two or more. Parentheses only shape the tree.
struct TSqlCondition {
  enum class TKind : uint8_t { kComparison, kNot, kAnd, kOr };
  TKind fKind = TKind::kComparison;
  TSqlComparison fComparison;                             // kComparison
  std::vector<std::unique_ptr<TSqlCondition>> fChildren;  // kNot (one), kAnd, kOr

  // Number of comparisons in the tree.
  size_t ComparisonCount() const;
};

struct TSqlOrderItem {
  std::string fName;
  bool fDescending = false;
};

struct TSqlStatement {
  std::vector<TSqlSelectItem> fSelect;
  std::string fTable;
  std::unique_ptr<TSqlCondition> fWhere;  // null without WHERE
  std::vector<std::string> fGroupBy;
  std::vector<TSqlOrderItem> fOrderBy;
  int64_t fLimit = 0;   // 0: no LIMIT (or LIMIT 0)
  int64_t fOffset = 0;  // 0: no OFFSET (or OFFSET 0)
};

}  // namespace sql

#endif  // VELMARIN_SQL_SQL_AST_H_
