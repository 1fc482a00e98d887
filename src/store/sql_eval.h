// Evaluates one parsed SELECT statement over a table store: the subset of
// statements the in-memory stores answer by themselves. Nothing is handed
// to any SQL engine; anything outside the subset gets the empty answer.
//
// The subset (every name must be a field of the table, or ID / RowID, and
// the table the store's, ignoring case):
//   COUNT(*) alone, LIMIT at most 1, no OFFSET: the row count; with one
//     WHERE "=" the matching rows, with one "<>" the others.
//   MAX(field) alone, no WHERE, on the ID or an integer, reference or time
//     stamp field of a non-empty table: the highest value.
//   A plain select list (names, "*") with no WHERE: every row in ascending
//   ID order, OFFSET rows skipped, at most LIMIT rows.
//   With exactly one WHERE comparison (no NOT):
//     "="  the matching rows in ID order, OFFSET matches skipped, at most
//          LIMIT; on the ID or a unique field a non-zero OFFSET matches
//          nothing;
//     IN   on the ID only, without OFFSET: the listed rows in list order
//          (each once), at most LIMIT; a non-integer item: empty answer;
//     IS [NOT] NULL on a BLOB field only: rows with an empty (non-empty)
//          BLOB, OFFSET skipped, at most LIMIT.
//   GROUP BY, ORDER BY and aliases are accepted and change nothing.
// The statement "SELECT RowID FROM <table> LIMIT 1" (or ID) is answered in
// a form of its own that tells whether the table has rows.
//
// Thread-safety: EvaluateSqlStatement reads the store's rows, so the caller
// holds the store's table lock, and keeps holding it while it uses the row
// positions of the result.
#ifndef VELMARIN_STORE_SQL_EVAL_H_
#define VELMARIN_STORE_SQL_EVAL_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "sql/sql_ast.h"
#include "store/rest_storage_in_memory.h"
#include "store/table_rows.h"

namespace model {

struct TSqlResult {
  enum class TKind : uint8_t {
    kEmpty,   // the store cannot answer the statement
    kCount,   // fValue rows
    kMax,     // fValue the highest value
    kAnyRow,  // "SELECT RowID FROM t LIMIT 1": fRows holds the first row, or nothing
    kRows     // fRows with fColumns
  };
  TKind fKind = TKind::kEmpty;
  int64_t fValue = 0;
  TColumnSelection fColumns;
  std::vector<size_t> fRows;  // row positions in the store, in output order
  bool fHadWhere = false;
};

// `text` is the statement as written (the kAnyRow form depends on it).
// Lock held.
TSqlResult EvaluateSqlStatement(std::string_view text, const TSqlStatement& statement,
                                const TRestStorageInMemory& store) REQUIRES(store.Mutex());

}  // namespace model

#endif  // VELMARIN_STORE_SQL_EVAL_H_
