/*
 * Evaluates one parsed SELECT against a table whose lock the caller holds, giving row positions, a
 * number or a refusal. EvaluateSqlStatement checks the table and the names first, then picks a
 * path: the fixed any-row form, COUNT, MAX, or a plain select list, where WhereRows handles the
 * condition. An early return leaves fKind at its default kEmpty, which callers take as refused,
 * whereas kRows with no positions is a real answer. Rows of a plain select list pass through
 * TPager, which applies offset and limit and tells the loop when to stop. The positions hold only
 * as long as the lock does.
 */
#include "store/sql_eval.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace model {

namespace {

using TKind = TSqlResult::TKind;

// Fields of these kinds are read as 64-bit numbers through TTableRows::Integer, both for equality
// and for MAX. MAX refuses the other kinds, and equality compares them by text.
bool IsIntegerLike(TSQLFieldKind kind) {
  return kind == TSQLFieldKind::kInteger || kind == TSQLFieldKind::kReference || kind == TSQLFieldKind::kModTime ||
         kind == TSQLFieldKind::kCreateTime;
}

bool IsUnique(const TSQLRecordClass& record_class, int field) {
  const std::vector<int>& unique = record_class.UniqueFields();
  return std::find(unique.begin(), unique.end(), field) != unique.end();
}

// Walks the condition tree down to its comparisons, and one unknown name at any depth refuses the
// whole statement. The evaluation steps rely on this: they pass the result of FieldIndexOrID on
// without testing for kNoField.
bool ConditionNamesKnown(const TSqlCondition& condition, const TSQLRecordClass& record_class) {
  if (condition.fKind == TSqlCondition::TKind::kComparison) {
    return record_class.FieldIndexOrID(condition.fComparison.fName) != kNoField;
  }
  for (const auto& child : condition.fChildren) {
    if (!ConditionNamesKnown(*child, record_class)) return false;
  }
  return true;
}

// Every name the statement uses must be a field of the table (or the ID).
bool NamesKnown(const TSqlStatement& statement, const TSQLRecordClass& record_class) {
  for (const TSqlSelectItem& item : statement.fSelect) {
    if (!item.fStar && record_class.FieldIndexOrID(item.fName) == kNoField) return false;
  }
  if (statement.fWhere && !ConditionNamesKnown(*statement.fWhere, record_class)) return false;
  for (const std::string& name : statement.fGroupBy) {
    if (record_class.FieldIndexOrID(name) == kNoField) return false;
  }
  for (const TSqlOrderItem& item : statement.fOrderBy) {
    if (record_class.FieldIndexOrID(item.fName) == kNoField) return false;
  }
  return true;
}

// "SELECT RowID FROM <table> LIMIT 1", with ID for RowID, ignoring case.
bool IsAnyRowStatement(std::string_view text, std::string_view table) {
  for (std::string_view id : {"RowID", "ID"}) {
    // Apart from case, the text has to match exactly, single spaces included. With two spaces
    // before LIMIT the statement runs as a plain select with a limit of 1, and its reply takes the
    // row list form.
    std::string expected = "SELECT ";
    expected.append(id).append(" FROM ").append(table).append(" LIMIT 1");
    if (base::EqualsIgnoreCase(text, expected)) return true;
  }
  return false;
}

// Calls `visit(row)` for every row whose `field` equals `value` as WHERE "="
// compares, in ascending ID order, until it returns false. NULL equals
// nothing.
template <typename TVisit>
void ForEachEqualRow(const TRestStorageInMemory& store, int field, const TSqlValue& value, TVisit visit)
    REQUIRES(store.Mutex()) {
  if (value.fKind == TSqlValue::TKind::kNull) return;
  const TTableRows& rows = store.Rows();
  const TSQLRecordClass& record_class = store.RecordClass();
  // The ID by binary search, a unique text by its hash index: a few rows
  // at most, whatever the table's size.
  if (field == kRowIDField || (IsUnique(record_class, field) && record_class.Field(field).fKind == TSQLFieldKind::kText)) {
    // The matches are collected first and visited afterwards, so a visitor that stops early saves
    // no lookup work on this path.
    std::vector<size_t> matches;
    store.EqualRowsLocked(field, value.fText, matches);
    for (size_t row : matches) {
      if (!visit(row)) return;
    }
    return;
  }
  const TSQLFieldInfo& info = record_class.Field(field);
  const size_t count = rows.Count();
  if (IsIntegerLike(info.fKind)) {
    int64_t number;
    // A value that is not an integer equals no row. The caller still answers the statement instead
    // of refusing it.
    if (!base::ParseInt64(value.fText, number)) return;
    for (size_t row = 0; row < count; ++row) {
      if (rows.Integer(row, field) == number && !visit(row)) return;
    }
    return;
  }
  for (size_t row = 0; row < count; ++row) {
    if (rows.FieldEquals(row, field, value.fText) && !visit(row)) return;
  }
}

// Appends up to `limit` (0: no limit) positions for which `take` holds,
// skipping the first `offset` of them.
struct TPager {
  int64_t fOffset;
  int64_t fLimit;
  std::vector<size_t>& fOut;
  // Returns whether the caller should go on. With offset 2 and limit 3 over rows 0 to 9, rows 0
  // and 1 use up the offset, rows 2 and 3 are appended, and appending row 4 returns false. The
  // limit is tested against the size of fOut, so that vector must be empty at the start.
  bool operator()(size_t row) {
    if (fOffset > 0) {
      --fOffset;
      return true;
    }
    fOut.push_back(row);
    return fLimit <= 0 || static_cast<int64_t>(fOut.size()) < fLimit;
  }
};

TSqlResult Count(const TSqlStatement& statement, const TRestStorageInMemory& store) REQUIRES(store.Mutex()) {
  TSqlResult result;
  // The count is a single reply row, so a limit of 0 or 1 changes nothing; a larger limit or any
  // offset is refused.
  if (statement.fLimit > 1 || statement.fOffset != 0) return result;
  const int64_t total = static_cast<int64_t>(store.Rows().Count());
  if (!statement.fWhere) {
    result.fKind = TKind::kCount;
    result.fValue = total;
    return result;
  }
  const TSqlCondition& where = *statement.fWhere;
  if (where.fKind != TSqlCondition::TKind::kComparison) return result;
  const TSqlComparison& comparison = where.fComparison;
  if (comparison.fOperator != TSqlOperator::kEqual && comparison.fOperator != TSqlOperator::kNotEqual) return result;
  int64_t matching = 0;
  ForEachEqualRow(store, store.RecordClass().FieldIndexOrID(comparison.fName), comparison.fValues.front(),
                  [&](size_t) {
                    ++matching;
                    return true;
                  });
  result.fKind = TKind::kCount;
  // Not-equal is counted as the complement, so it needs the same lookup as equality and no scan of
  // its own: with 10 rows of which 3 match, it gives 7.
  result.fValue = comparison.fOperator == TSqlOperator::kEqual ? matching : total - matching;
  return result;
}

TSqlResult Max(const TSqlStatement& statement, const TRestStorageInMemory& store) REQUIRES(store.Mutex()) {
  TSqlResult result;
  const TTableRows& rows = store.Rows();
  // An empty table has no highest value to report, so it gives kEmpty. The test also guarantees
  // that the row reads below have a row 0 and a last row.
  if (statement.fWhere || rows.Empty()) return result;
  const int field = store.RecordClass().FieldIndexOrID(statement.fSelect.front().fName);
  if (field == kRowIDField) {
    result.fValue = rows.ID(rows.Count() - 1);  // rows are in ascending ID order
  } else if (IsIntegerLike(store.RecordClass().Field(field).fKind)) {
    // Starting from the first row's value rather than from zero keeps the result right when all
    // values are negative.
    int64_t highest = rows.Integer(0, field);
    for (size_t row = 1; row < rows.Count(); ++row) highest = std::max(highest, rows.Integer(row, field));
    result.fValue = highest;
  } else {
    return result;
  }
  result.fKind = TKind::kMax;
  return result;
}

TColumnSelection SelectedColumns(const TSqlStatement& statement, const TSQLRecordClass& record_class) {
  TColumnSelection columns;
  columns.fWithID = false;
  // One mark per field turns the select list into field order without repeats: with fields A, B
  // and C, selecting C, A, C gives A, C. A star marks the simple fields and adds the ID.
  std::vector<bool> selected(static_cast<size_t>(record_class.FieldCount()), false);
  for (const TSqlSelectItem& item : statement.fSelect) {
    if (item.fStar) {
      columns.fWithID = true;
      for (int field : record_class.SimpleFields()) selected[static_cast<size_t>(field)] = true;
      continue;
    }
    const int field = record_class.FieldIndexOrID(item.fName);
    if (field == kRowIDField) {
      columns.fWithID = true;
    } else {
      selected[static_cast<size_t>(field)] = true;
    }
  }
  for (int field = 0; field < record_class.FieldCount(); ++field) {
    if (selected[static_cast<size_t>(field)]) columns.fFields.push_back(field);
  }
  return columns;
}

// The rows of a plain select list with one WHERE comparison; false when the
// comparison is outside the subset.
bool WhereRows(const TSqlStatement& statement, const TRestStorageInMemory& store, std::vector<size_t>& out)
    REQUIRES(store.Mutex()) {
  const TSqlCondition& where = *statement.fWhere;
  if (where.fKind != TSqlCondition::TKind::kComparison) return false;  // several comparisons, or NOT
  const TSqlComparison& comparison = where.fComparison;
  const TSQLRecordClass& record_class = store.RecordClass();
  const int field = record_class.FieldIndexOrID(comparison.fName);
  switch (comparison.fOperator) {
    case TSqlOperator::kEqual: {
      // True with nothing appended means answered with no rows, which the caller keeps apart from
      // a refusal.
      if ((field == kRowIDField || IsUnique(record_class, field)) && statement.fOffset != 0) return true;
      // The pager is passed by value, so the offset counts down in the copy; the rows still reach
      // the caller because fOut is a reference.
      ForEachEqualRow(store, field, comparison.fValues.front(), TPager{statement.fOffset, statement.fLimit, out});
      return true;
    }
    case TSqlOperator::kIn: {
      if (field != kRowIDField || statement.fOffset != 0) return false;
      std::vector<int64_t> ids;
      ids.reserve(comparison.fValues.size());
      // The whole list is parsed before a row is looked up, and a single NULL or non-integer value
      // refuses the statement.
      for (const TSqlValue& value : comparison.fValues) {
        int64_t id;
        if (value.fKind == TSqlValue::TKind::kNull || !base::ParseInt64(value.fText, id)) return false;
        ids.push_back(id);
      }
      // A row listed twice is still one row.
      std::unordered_set<int64_t> seen;
      TPager pager{0, statement.fLimit, out};
      for (int64_t id : ids) {
        const int row = store.IDToIndexLocked(id);
        // Rows come out in list order, not ID order, and missing or repeated IDs do not use up the
        // limit. When IDs 3 and 7 exist but 9 does not, the list 7, 9, 7, 3 with limit 2 gives the
        // rows of 7 and then 3.
        if (row < 0 || !seen.insert(id).second) continue;
        if (!pager(static_cast<size_t>(row))) break;
      }
      return true;
    }
    case TSqlOperator::kIsNull:
    case TSqlOperator::kIsNotNull: {
      if (field == kRowIDField || record_class.Field(field).fKind != TSQLFieldKind::kBlob) return false;
      // For a BLOB field, being empty is what counts as NULL; the ID and fields of other kinds are
      // refused above.
      const bool want_empty = comparison.fOperator == TSqlOperator::kIsNull;
      const TTableRows& rows = store.Rows();
      TPager pager{statement.fOffset, statement.fLimit, out};
      for (size_t row = 0; row < rows.Count(); ++row) {
        if (rows.IsEmptyText(row, field) == want_empty && !pager(row)) break;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

TSqlResult EvaluateSqlStatement(std::string_view text, const TSqlStatement& statement,
                                const TRestStorageInMemory& store) {
  TSqlResult result;
  const TSQLRecordClass& record_class = store.RecordClass();
  if (!base::EqualsIgnoreCase(statement.fTable, store.TableName())) return result;
  if (!NamesKnown(statement, record_class)) return result;

  // This has to come before the general path, which would also accept the text but answer with
  // kRows and so with a different reply form.
  if (IsAnyRowStatement(base::Trim(text), store.TableName())) {
    result.fKind = TKind::kAnyRow;
    // Position 0 is the row with the lowest ID. An empty table keeps kAnyRow with no position, so
    // the reply can still name the column.
    if (!store.Rows().Empty()) result.fRows.push_back(0);
    return result;
  }

  bool plain = true;
  for (const TSqlSelectItem& item : statement.fSelect) {
    if (item.fFunction != TSqlFunction::kNone) plain = false;
  }
  if (!plain) {
    // COUNT and MAX answer with one number, so such a function has to be the sole select item.
    if (statement.fSelect.size() != 1) return result;
    switch (statement.fSelect.front().fFunction) {
      case TSqlFunction::kCount: return Count(statement, store);
      case TSqlFunction::kMax: return Max(statement, store);
      default: return result;  // DISTINCT
    }
  }

  result.fColumns = SelectedColumns(statement, record_class);
  if (!statement.fWhere) {
    const size_t count = store.Rows().Count();
    TPager pager{statement.fOffset, statement.fLimit, result.fRows};
    result.fRows.reserve(count);
    for (size_t row = 0; row < count; ++row) {
      if (!pager(row)) break;
    }
  } else {
    result.fHadWhere = true;
    if (!WhereRows(statement, store, result.fRows)) {
      result.fRows.clear();
      return result;  // kEmpty
    }
  }
  result.fKind = TKind::kRows;
  return result;
}

}  // namespace model
