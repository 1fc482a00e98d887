// EngineList: runs one SELECT statement of the stores' subset (sql_eval.h)
// against a table store and renders the answer in the list reply forms:
//   rows:        [<row>,<row>]LF, each row preceded by CR LF only when the
//                statement had no WHERE; a row holds the ID (as "RowID") when
//                selected, then the selected fields in field order;
//   no row:      {"fieldCount":N,"values":[<column names>],"rowCount":0}LF;
//   COUNT(*):    [{"Count(*)":N}]LF;       MAX(f): [{"Max()":V}]LF;
//   "SELECT RowID FROM t LIMIT 1": [{"RowID":<first ID>}]LF, or
//                {"fieldCount":1,"values":["RowID"]}LF for an empty table.
// An empty string is the empty answer: the statement did not parse or lies
// outside the subset.
//
// Thread-safety: each function takes the store's table lock for its whole
// duration (evaluation and rendering), so a reply never mixes two states
// of the table. Never throws (except std::bad_alloc).
#ifndef VELMARIN_STORE_SQL_ENGINE_LIST_H_
#define VELMARIN_STORE_SQL_ENGINE_LIST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql_ast.h"
#include "store/rest_storage_in_memory.h"
#include "store/sql_eval.h"

namespace model {

std::string EngineList(const TRestStorageInMemory& store, std::string_view sql);
// The same for a statement already parsed from `sql`.
std::string EngineList(const TRestStorageInMemory& store, std::string_view sql, const TSqlStatement& statement);

// The IDs of the rows a statement selects, in its order; nullopt when the
// store cannot answer it (only a row list answers: COUNT and MAX do not).
std::optional<std::vector<int64_t>> SelectIDs(const TRestStorageInMemory& store, std::string_view sql);

// Renders `result` (from EvaluateSqlStatement on `store`, lock held).
void AppendSqlReply(std::string& out, const TSqlResult& result, const TRestStorageInMemory& store)
    REQUIRES(store.Mutex());

}  // namespace model

#endif  // VELMARIN_STORE_SQL_ENGINE_LIST_H_
