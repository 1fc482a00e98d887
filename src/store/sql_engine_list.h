// EngineList: runs one SELECT statement of the stores' subset against a
// memory table store: the shared planner (sql/sql_plan.h), the memory
// executor (sql_eval.h), then the one reply writer (sql/sql_reply.h). An
// empty string is the empty answer: the statement did not parse or lies
// outside the subset.
//
// Thread-safety: each function takes the store's table lock for its whole
// duration (execution and writing), so a reply never mixes two states of
// the table. Never throws (except std::bad_alloc).
#ifndef VELMARIN_STORE_SQL_ENGINE_LIST_H_
#define VELMARIN_STORE_SQL_ENGINE_LIST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql_ast.h"
#include "store/rest_storage_in_memory.h"

namespace store {

std::string EngineList(const TRestStorageInMemory& store, std::string_view sql);
// The same for a statement already parsed from `sql`.
std::string EngineList(const TRestStorageInMemory& store, std::string_view sql, const sql::TSqlStatement& statement);

// The IDs of the rows a statement selects, in its order; nullopt when the
// store cannot answer it (only a row list answers: COUNT and MAX do not).
std::optional<std::vector<int64_t>> SelectIDs(const TRestStorageInMemory& store, std::string_view sql);

}  // namespace store

#endif  // VELMARIN_STORE_SQL_ENGINE_LIST_H_
