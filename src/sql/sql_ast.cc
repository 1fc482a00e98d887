/*
 * Counts the comparison leaves of a WHERE tree by recursing through children.
 */
#include "sql/sql_ast.h"

namespace sql {

size_t TSqlCondition::ComparisonCount() const {
  if (fKind == TKind::kComparison) return 1;
  size_t count = 0;
  for (const auto& child : fChildren) count += child->ComparisonCount();
  return count;
}

}  // namespace sql
