// PlanSqlStatement: decides, once and for every engine, what one parsed
// SELECT statement of the stores' subset asks of a table. Each engine then
// executes the plan over its own rows (the memory store: sql_eval.h) and
// hands the rows to the one reply writer (sql_reply.h). The subset's quirks
// live here, so that no engine can answer more or less than another:
//   COUNT(*) alone, LIMIT at most 1, no OFFSET: the row count; with one
//     WHERE "=" the matching rows, with one "<>" the others.
//   MAX(field) alone, no WHERE, on the ID or an integer, reference or time
//     stamp field: the highest value (a table without rows: no answer).
//   A plain select list (names, "*") with no WHERE: every row in ascending
//     ID order, OFFSET rows skipped, at most LIMIT rows.
//   With exactly one WHERE comparison (no NOT, AND or OR):
//     "="  the matching rows in ID order, OFFSET matches skipped, at most
//          LIMIT; on the ID or a unique field a non-zero OFFSET matches
//          nothing; NULL matches nothing; on the ID or a field stored as
//          an integer the value must be a whole decimal number that fits
//          64 bits (it is never narrowed), else nothing matches; texts
//          compare folding ASCII letters only, BLOBs byte for byte;
//     IN   on the ID only, without OFFSET: the listed rows in list order
//          (each once), at most LIMIT; NULL or a non-integer item: no
//          answer;
//     IS [NOT] NULL on a BLOB field only: rows with an empty (non-empty)
//          BLOB, OFFSET skipped, at most LIMIT.
//   GROUP BY, ORDER BY and aliases are accepted and change nothing.
//   "SELECT RowID FROM <table> LIMIT 1" (or ID): the first row's ID.
// Every name must be a field of the table, or ID / RowID, and the table
// the record class's (ignoring ASCII case); anything else has no answer.
//
// Pure function, thread-safe; never throws (except std::bad_alloc).
#ifndef VELMARIN_SQL_SQL_PLAN_H_
#define VELMARIN_SQL_SQL_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/column_selection.h"
#include "model/field_info.h"
#include "model/record_class.h"
#include "sql/sql_ast.h"

namespace sql {

struct TSqlPlan {
  enum class TKind : uint8_t {
    kNone,    // the stores do not answer the statement: the empty answer
    kAnyRow,  // the lowest ID, or nothing
    kCount,   // the rows fPredicate selects (or, with fNegate, the others)
    kMax,     // the highest value of fField (kRowIDField: the highest ID)
    kRows     // the rows fPredicate selects, fColumns of each
  };
  enum class TPredicate : uint8_t {
    kAll,        // every row
    kEq,         // fField equals the value (fText; fInteger when stored as an integer)
    kEqUnique,   // the same on the ID or a unique field: an index finds the rows
    kInIDs,      // the rows of fIDs, in that order
    kBlobEmpty,  // fField (a BLOB) empty when fWantEmpty, else not empty
    kNothing     // no row
  };
  TKind fKind = TKind::kNone;
  TPredicate fPredicate = TPredicate::kAll;
  int fField = model::kNoField;
  std::string fText;
  int64_t fInteger = 0;
  std::vector<int64_t> fIDs;  // distinct
  bool fWantEmpty = false;
  bool fNegate = false;
  int64_t fOffset = 0;  // rows skipped (kRows)
  int64_t fLimit = 0;   // 0: no limit (kRows)
  model::TColumnSelection fColumns;
  bool fHadWhere = false;  // the rows of the reply are written without CR LF before each
};

// `text` is the statement as written (the kAnyRow form depends on it).
TSqlPlan PlanSqlStatement(std::string_view text, const TSqlStatement& statement,
                          const model::TSQLRecordClass& record_class);

// The rows whose `field` (or kRowIDField) equals `text` as WHERE "="
// compares it (`text` is a value: no NULL), every field with the ID, in
// ascending ID order: what a field update matches.
TSqlPlan PlanFieldEquals(const model::TSQLRecordClass& record_class, int field, std::string_view text);

// True when `field` (or kRowIDField) holds integers: its "=" value must
// parse as one.
bool IsIntegerStored(const model::TSQLRecordClass& record_class, int field);

}  // namespace sql

#endif  // VELMARIN_SQL_SQL_PLAN_H_
