// AppendSqlReply: the one writer of the SQL subset's answers, whatever
// engine found the rows. The engine executes a plan (sql_plan.h) and hands
// its answer and a row source; the reply forms are:
//   rows:        [<row>,<row>]LF, each row preceded by CR LF only when the
//                statement had no WHERE; a row holds the ID (as "RowID") when
//                selected, then the selected fields in field order;
//   no row:      {"fieldCount":N,"values":[<column names>],"rowCount":0}LF;
//   COUNT(*):    [{"Count(*)":N}]LF;       MAX(f): [{"Max()":V}]LF;
//   any row:     [{"RowID":<first ID>}]LF, or
//                {"fieldCount":1,"values":["RowID"]}LF for an empty table;
//   no answer:   nothing (the empty answer).
// Pure function; never throws (except std::bad_alloc).
#ifndef VELMARIN_SQL_SQL_REPLY_H_
#define VELMARIN_SQL_SQL_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/column_selection.h"
#include "model/record_class.h"
#include "sql/sql_plan.h"

namespace sql {

// The rows an engine found, in reply order.
class TSqlRowSource {
 public:
  virtual size_t RowCount() const = 0;
  virtual int64_t RowID(size_t index) const = 0;
  // Appends row `index` as one JSON object of `columns`, without blanks.
  virtual void AppendRow(std::string& out, size_t index, const model::TColumnSelection& columns) const = 0;

 protected:
  ~TSqlRowSource() = default;
};

// What an engine made of a plan: its kind (kNone when it found no answer,
// as MAX of a table without rows), and the value of kCount / kMax.
struct TSqlAnswer {
  TSqlPlan::TKind fKind = TSqlPlan::TKind::kNone;
  int64_t fValue = 0;
};

void AppendSqlReply(std::string& out, const TSqlAnswer& answer, const TSqlPlan& plan, const TSqlRowSource& rows,
                    const model::TSQLRecordClass& record_class);

}  // namespace sql

#endif  // VELMARIN_SQL_SQL_REPLY_H_
