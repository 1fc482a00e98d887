// ExecuteSqlPlan: the memory store's executor of the SQL subset's plans
// (sql/sql_plan.h): finds the rows a plan selects among the store's rows,
// through the ID's binary search and the unique fields' hash indexes
// where the plan allows, else by a scan. Rows go out in ascending ID
// order, except for IN, which keeps the list's order.
//
// Thread-safety: reads the store's rows, so the caller holds the store's
// table lock, and keeps holding it while it uses the row positions of the
// result.
#ifndef VELMARIN_STORE_SQL_EVAL_H_
#define VELMARIN_STORE_SQL_EVAL_H_

#include <cstddef>
#include <vector>

#include "sql/sql_plan.h"
#include "sql/sql_reply.h"
#include "store/rest_storage_in_memory.h"
#include "store/table_rows.h"

namespace store {

struct TSqlResult {
  sql::TSqlAnswer fAnswer;
  std::vector<size_t> fRows;  // row positions in the store, in output order
};

TSqlResult ExecuteSqlPlan(const sql::TSqlPlan& plan, const TRestStorageInMemory& store) REQUIRES_SHARED(store.Mutex());

// The rows of a result as the reply writer reads them.
class TMemoryRowSource final : public sql::TSqlRowSource {
 public:
  TMemoryRowSource(const TTableRows& rows, const std::vector<size_t>& positions) : fRows(rows), fPositions(positions) {}
  size_t RowCount() const override { return fPositions.size(); }
  int64_t RowID(size_t index) const override { return fRows.ID(fPositions[index]); }
  void AppendRow(std::string& out, size_t index, const model::TColumnSelection& columns) const override {
    fRows.AppendRowJson(out, fPositions[index], columns);
  }

 private:
  const TTableRows& fRows;
  const std::vector<size_t>& fPositions;
};

}  // namespace store

#endif  // VELMARIN_STORE_SQL_EVAL_H_
