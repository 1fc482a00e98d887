// The PostgreSQL executor of the SQL subset's plans (sql/sql_plan.h): one
// constant statement per shape of plan, the plan's values as binary
// parameters, rows read into a small row container and written by the one
// reply writer (sql/sql_reply.h), so that every answer is the memory
// store's, byte for byte. Rows go out in ascending ID order, except for IN,
// which keeps the list's order.
//
// Thread-safety: as the connection's. Each call is one statement, so it
// sees one state of the table.
#ifndef VELMARIN_PG_PLAN_EXECUTOR_H_
#define VELMARIN_PG_PLAN_EXECUTOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "model/record_class.h"
#include "pg/connection.h"
#include "sql/sql_plan.h"
#include "sql/sql_reply.h"
#include "store/table_rows.h"

namespace pg {

// Rows read from binary results, in reply order.
class TPgRows final : public sql::TSqlRowSource {
 public:
  explicit TPgRows(const model::TSQLRecordClass& record_class) : fRows(record_class) {}
  void Append(model::TSQLRecord&& record) { fRows.Insert(fRows.Count(), std::move(record)); }
  size_t RowCount() const override { return fRows.Count(); }
  int64_t RowID(size_t index) const override { return fRows.ID(index); }
  void AppendRow(std::string& out, size_t index, const model::TColumnSelection& columns) const override {
    fRows.AppendRowJson(out, index, columns);
  }

 private:
  store::TTableRows fRows;
};

// Runs `plan` on the table of `record_class` in `schema`: the answer, and
// in `rows` the rows it selected (kRows, kAnyRow). Fails with libpq's
// reason when the database does not answer.
base::TStatus ExecutePlan(TPgConnection& connection, std::string_view schema,
                          const model::TSQLRecordClass& record_class, const sql::TSqlPlan& plan,
                          sql::TSqlAnswer& answer, TPgRows& rows);

// ExecutePlan, then the reply appended to `out` (nothing for kNone).
base::TStatus AppendPlanReply(TPgConnection& connection, std::string_view schema,
                              const model::TSQLRecordClass& record_class, const sql::TSqlPlan& plan, std::string& out);

}  // namespace pg

#endif  // VELMARIN_PG_PLAN_EXECUTOR_H_
