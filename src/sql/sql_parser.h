// Parses one SELECT statement of the subset the table stores answer:
//   SELECT item [AS alias], ...   item: name | ID | RowID | * | COUNT(*) |
//                                       MAX(name) | DISTINCT(name)
//   FROM table
//   [WHERE condition]             comparisons joined by AND / OR, with NOT
//                                 and parentheses; operators = <> < <= > >=
//                                 IN (v, ...) IS NULL IS NOT NULL LIKE
//   [GROUP BY name, ...] [ORDER BY name [ASC|DESC], ...]
//   [LIMIT n] [OFFSET n] [;]
// Keywords ignore ASCII case. Whatever else follows, or any other shape,
// makes the statement unparsable. Names are not checked against a table
// here. Conditions nest at most kMaxSqlConditionDepth deep, so a hostile
// statement cannot exhaust the stack.
//
// Pure function, thread-safe; never throws.
#ifndef VELMARIN_SQL_SQL_PARSER_H_
#define VELMARIN_SQL_SQL_PARSER_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "sql/sql_ast.h"

namespace sql {

inline constexpr size_t kMaxSqlConditionDepth = 64;

// The statement, or nullopt when `text` is not a statement of the grammar.
std::optional<TSqlStatement> ParseSqlStatement(std::string_view text);

}  // namespace sql

#endif  // VELMARIN_SQL_SQL_PARSER_H_
