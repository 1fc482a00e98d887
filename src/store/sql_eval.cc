/*
 * Runs a finished plan against the rows of a memory table. ExecuteSqlPlan chooses by the plan's
 * kind, and where rows must be tested it hands ForEachRow a visitor: a counter for COUNT, a TPager
 * for row lists. ForEachRow alone knows how each predicate finds its rows, and a visitor stops it
 * by returning false. Results are row positions, valid only while the caller's table lock is held.
 */
#include "store/sql_eval.h"

#include <algorithm>

namespace store {

namespace {

using TKind = sql::TSqlPlan::TKind;
using TPredicate = sql::TSqlPlan::TPredicate;

bool IsUnique(const model::TSQLRecordClass& record_class, int field) {
  const std::vector<int>& unique = record_class.UniqueFields();
  return std::find(unique.begin(), unique.end(), field) != unique.end();
}

// Calls `visit(row)` for every row the predicate selects, in its order,
// until it returns false.
template <typename TVisit>
void ForEachRow(const sql::TSqlPlan& plan, const TRestStorageInMemory& store, TVisit visit)
    REQUIRES_SHARED(store.Mutex()) {
  const TTableRows& rows = store.Rows();
  const size_t count = rows.Count();
  const int field = plan.fField;
  switch (plan.fPredicate) {
    case TPredicate::kNothing:
      return;
    case TPredicate::kAll:
      for (size_t row = 0; row < count; ++row) {
        if (!visit(row)) return;
      }
      return;
    case TPredicate::kInIDs:
      for (int64_t id : plan.fIDs) {
        const int row = store.IDToIndexLocked(id);
        // An ID without a row gives a negative index and is skipped. The sign test must come
        // first, since the cast would turn -1 into a huge position.
        if (row >= 0 && !visit(static_cast<size_t>(row))) return;
      }
      return;
    case TPredicate::kBlobEmpty:
      for (size_t row = 0; row < count; ++row) {
        // The visitor runs only for a matching row, so its false ends the scan while a mismatch
        // just moves on.
        if (rows.IsEmptyText(row, field) == plan.fWantEmpty && !visit(row)) return;
      }
      return;
    case TPredicate::kEqUnique:
      // The ID by binary search, a unique text by its hash index: a few
      // rows at most, whatever the table's size.
      if (field == model::kRowIDField || (IsUnique(store.RecordClass(), field) &&
                                          store.RecordClass().Field(field).fKind == model::TSQLFieldKind::kText)) {
        std::vector<size_t> matches;
        store.EqualRowsLocked(field, plan.fText, matches);
        for (size_t row : matches) {
          if (!visit(row)) return;
        }
        return;
      }
      // A unique field that is not text has no lookup here and is scanned like any other field.
      [[fallthrough]];
    case TPredicate::kEq:
      // Fields stored as integers compare with the plan's fInteger, the rest with its fText.
      if (sql::IsIntegerStored(store.RecordClass(), field)) {
        for (size_t row = 0; row < count; ++row) {
          if (rows.Integer(row, field) == plan.fInteger && !visit(row)) return;
        }
        return;
      }
      for (size_t row = 0; row < count; ++row) {
        if (rows.FieldEquals(row, field, plan.fText) && !visit(row)) return;
      }
      return;
  }
}

// Appends up to `limit` (0: no limit) positions, skipping the first
// `offset`.
struct TPager {
  int64_t fOffset;
  int64_t fLimit;
  std::vector<size_t>& fOut;
  bool operator()(size_t row) {
    // With offset 2 and limit 3, the first two matches only lower fOffset, the next three are
    // stored, and the third of them returns false, which ends the scan. The limit is tested
    // against fOut's size, so fOut must start empty.
    if (fOffset > 0) {
      --fOffset;
      return true;
    }
    fOut.push_back(row);
    return fLimit <= 0 || static_cast<int64_t>(fOut.size()) < fLimit;
  }
};

}  // namespace

TSqlResult ExecuteSqlPlan(const sql::TSqlPlan& plan, const TRestStorageInMemory& store) {
  TSqlResult result;
  const TTableRows& rows = store.Rows();
  switch (plan.fKind) {
    case TKind::kNone:
      return result;
    case TKind::kAnyRow:
      if (!rows.Empty()) result.fRows.push_back(0);
      break;
    case TKind::kCount: {
      int64_t matching = plan.fPredicate == TPredicate::kAll ? static_cast<int64_t>(rows.Count()) : 0;
      if (plan.fPredicate == TPredicate::kAll) {
        result.fAnswer.fValue = matching;
        break;
      }
      ForEachRow(plan, store, [&](size_t) {
        ++matching;
        return true;
      });
      // A negated count is the complement: 10 rows with 3 matches give 7.
      result.fAnswer.fValue = plan.fNegate ? static_cast<int64_t>(rows.Count()) - matching : matching;
      break;
    }
    case TKind::kMax:
      // An empty table has no maximum, so this returns before fKind is set, unlike COUNT, which
      // still answers 0.
      if (rows.Empty()) return result;
      if (plan.fField == model::kRowIDField) {
        result.fAnswer.fValue = rows.ID(rows.Count() - 1);  // rows are in ascending ID order
      } else {
        // Starting from the first row, not from 0, keeps the result right when every value is
        // negative.
        int64_t highest = rows.Integer(0, plan.fField);
        for (size_t row = 1; row < rows.Count(); ++row) highest = std::max(highest, rows.Integer(row, plan.fField));
        result.fAnswer.fValue = highest;
      }
      break;
    case TKind::kRows:
      if (plan.fPredicate == TPredicate::kAll) result.fRows.reserve(rows.Count());
      // The pager is passed by value but holds fRows by reference, so the positions it appends
      // reach the result.
      ForEachRow(plan, store, TPager{plan.fOffset, plan.fLimit, result.fRows});
      break;
  }
  result.fAnswer.fKind = plan.fKind;
  return result;
}

}  // namespace store
