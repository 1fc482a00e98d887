/*
 * Answers SELECT statements on a memory table, either as reply text or as a list of IDs. Each path
 * plans from the record class before it locks, then executes the plan and reads the selected rows
 * under one read lock. The store's own methods forward to the free functions.
 */
#include "store/sql_engine_list.h"

#include "sql/sql_parser.h"
#include "sql/sql_plan.h"
#include "sql/sql_reply.h"
#include "store/sql_eval.h"

namespace store {

std::string EngineList(const TRestStorageInMemory& store, std::string_view sql, const sql::TSqlStatement& statement) {
  const sql::TSqlPlan plan = PlanSqlStatement(sql, statement, store.RecordClass());
  std::string out;
  if (plan.fKind == sql::TSqlPlan::TKind::kNone) return out;
  TTableReadLock lock(store.Mutex());
  TSqlResult result = ExecuteSqlPlan(plan, store);
  // The row source keeps references to the store's rows and to result.fRows, so the lock and the
  // result must both last until the reply is written.
  AppendSqlReply(out, result.fAnswer, plan, TMemoryRowSource(store.Rows(), result.fRows), store.RecordClass());
  return out;
}

std::string EngineList(const TRestStorageInMemory& store, std::string_view sql) {
  std::optional<sql::TSqlStatement> statement = sql::ParseSqlStatement(sql);
  if (!statement) return {};
  return EngineList(store, sql, *statement);
}

std::optional<std::vector<int64_t>> SelectIDs(const TRestStorageInMemory& store, std::string_view sql) {
  std::optional<sql::TSqlStatement> statement = sql::ParseSqlStatement(sql);
  if (!statement) return std::nullopt;
  const sql::TSqlPlan plan = PlanSqlStatement(sql, *statement, store.RecordClass());
  // Refused before the lock is taken. A row list that matches nothing gives an empty vector
  // instead, so callers can tell the two apart.
  if (plan.fKind != sql::TSqlPlan::TKind::kRows && plan.fKind != sql::TSqlPlan::TKind::kAnyRow) return std::nullopt;
  TTableReadLock lock(store.Mutex());
  TSqlResult result = ExecuteSqlPlan(plan, store);
  std::vector<int64_t> ids;
  ids.reserve(result.fRows.size());
  for (size_t row : result.fRows) ids.push_back(store.Rows().ID(row));
  return ids;
}

std::string TRestStorageInMemory::List(std::string_view sql, const sql::TSqlStatement& statement) const {
  return EngineList(*this, sql, statement);
}

std::optional<std::vector<int64_t>> TRestStorageInMemory::SelectIDs(std::string_view sql) const {
  // The qualifier is needed: inside the class the bare name finds this one-argument method, not
  // the free function.
  return store::SelectIDs(*this, sql);
}

}  // namespace store
