/*
 * Maps a parsed statement to a TSqlPlan, or to a plan of kind kNone when the subset has no answer
 * for it. PlanSqlStatement first checks the table and all names, then tries the fixed any-row
 * text, then a single function, and last a plain select list. The helpers fill the plan they are
 * given and rely on that name check, since they use the looked-up field indexes unchecked.
 * PlanEqual is shared by counts, row queries and field updates, so "=" means the same in all
 * three.
 */
#include "sql/sql_plan.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace sql {

namespace {

using TKind = TSqlPlan::TKind;
using TPredicate = TSqlPlan::TPredicate;

// Goes by the declared kind and decides which fields MAX accepts. IsIntegerStored goes by storage
// instead and decides how an "=" value is read.
bool IsIntegerLike(model::TSQLFieldKind kind) {
  return kind == model::TSQLFieldKind::kInteger || kind == model::TSQLFieldKind::kReference ||
         kind == model::TSQLFieldKind::kModTime || kind == model::TSQLFieldKind::kCreateTime;
}

bool IsUnique(const model::TSQLRecordClass& record_class, int field) {
  const std::vector<int>& unique = record_class.UniqueFields();
  return std::find(unique.begin(), unique.end(), field) != unique.end();
}

// Walks the whole tree, so one unknown name refuses the statement wherever it stands. The parser's
// depth limit bounds this recursion.
bool ConditionNamesKnown(const TSqlCondition& condition, const model::TSQLRecordClass& record_class) {
  if (condition.fKind == TSqlCondition::TKind::kComparison) {
    return record_class.FieldIndexOrID(condition.fComparison.fName) != model::kNoField;
  }
  for (const auto& child : condition.fChildren) {
    if (!ConditionNamesKnown(*child, record_class)) return false;
  }
  return true;
}

// Every name the statement uses must be a field of the table (or the ID).
bool NamesKnown(const TSqlStatement& statement, const model::TSQLRecordClass& record_class) {
  for (const TSqlSelectItem& item : statement.fSelect) {
    // Star items, "*" as well as COUNT(*), carry no name to look up.
    if (!item.fStar && record_class.FieldIndexOrID(item.fName) == model::kNoField) return false;
  }
  if (statement.fWhere && !ConditionNamesKnown(*statement.fWhere, record_class)) return false;
  for (const std::string& name : statement.fGroupBy) {
    if (record_class.FieldIndexOrID(name) == model::kNoField) return false;
  }
  for (const TSqlOrderItem& item : statement.fOrderBy) {
    if (record_class.FieldIndexOrID(item.fName) == model::kNoField) return false;
  }
  return true;
}

// "SELECT RowID FROM <table> LIMIT 1", with ID for RowID, ignoring case.
bool IsAnyRowStatement(std::string_view text, std::string_view table) {
  // Compares the text itself, not the parsed form, so spacing matters: with two blanks somewhere,
  // or a closing semicolon, the statement does not match and is planned as ordinary rows with a
  // limit of 1.
  for (std::string_view id : {"RowID", "ID"}) {
    std::string expected = "SELECT ";
    expected.append(id).append(" FROM ").append(table).append(" LIMIT 1");
    if (base::EqualsIgnoreCase(text, expected)) return true;
  }
  return false;
}

// The "=" predicate of `field` against `value`; NULL, and a value that is
// no whole number for a field holding integers, match nothing.
void PlanEqual(TSqlPlan& plan, const model::TSQLRecordClass& record_class, int field, const TSqlValue& value) {
  plan.fField = field;
  if (value.fKind == TSqlValue::TKind::kNull) {
    plan.fPredicate = TPredicate::kNothing;
    return;
  }
  if (IsIntegerStored(record_class, field) && !base::ParseInt64(value.fText, plan.fInteger)) {
    plan.fPredicate = TPredicate::kNothing;
    return;
  }
  // The text is kept for integer fields too; for those, fInteger already holds the parsed value.
  plan.fText = value.fText;
  plan.fPredicate =
      field == model::kRowIDField || IsUnique(record_class, field) ? TPredicate::kEqUnique : TPredicate::kEq;
}

void PlanCount(TSqlPlan& plan, const TSqlStatement& statement, const model::TSQLRecordClass& record_class) {
  // A count is a single row, so LIMIT 1 changes nothing, and 0 stands for no limit. Returning
  // early leaves the kind at kNone, which is the empty answer.
  if (statement.fLimit > 1 || statement.fOffset != 0) return;
  if (!statement.fWhere) {
    plan.fKind = TKind::kCount;
    return;
  }
  const TSqlCondition& where = *statement.fWhere;
  if (where.fKind != TSqlCondition::TKind::kComparison) return;
  const TSqlComparison& comparison = where.fComparison;
  if (comparison.fOperator != TSqlOperator::kEqual && comparison.fOperator != TSqlOperator::kNotEqual) return;
  // front() is valid because the parser stores exactly one value for "=" and "<>".
  PlanEqual(plan, record_class, record_class.FieldIndexOrID(comparison.fName), comparison.fValues.front());
  // "<>" is planned as its "=" counterpart with the selection inverted: "ID <> 5" keeps the
  // predicate for 5 and asks for the other rows.
  plan.fNegate = comparison.fOperator == TSqlOperator::kNotEqual;
  plan.fKind = TKind::kCount;
}

void PlanMax(TSqlPlan& plan, const TSqlStatement& statement, const model::TSQLRecordClass& record_class) {
  if (statement.fWhere) return;
  const int field = record_class.FieldIndexOrID(statement.fSelect.front().fName);
  // The ID is tested first because kRowIDField is not an index that Field can be asked for.
  if (field != model::kRowIDField && !IsIntegerLike(record_class.Field(field).fKind)) return;
  plan.fField = field;
  plan.fKind = TKind::kMax;
}

model::TColumnSelection SelectedColumns(const TSqlStatement& statement, const model::TSQLRecordClass& record_class) {
  model::TColumnSelection columns;
  columns.fWithID = false;
  // One flag per field removes duplicates and puts the columns in field order: with a as field 0
  // and b as field 1, "SELECT b, a, b" gives fields 0 and 1.
  std::vector<bool> selected(static_cast<size_t>(record_class.FieldCount()), false);
  for (const TSqlSelectItem& item : statement.fSelect) {
    if (item.fStar) {
      columns.fWithID = true;
      for (int field : record_class.SimpleFields()) selected[static_cast<size_t>(field)] = true;
      continue;
    }
    const int field = record_class.FieldIndexOrID(item.fName);
    if (field == model::kRowIDField) {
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

// The predicate of a plain select list with one WHERE comparison; false
// when the comparison is outside the subset.
bool PlanWhere(TSqlPlan& plan, const TSqlStatement& statement, const model::TSQLRecordClass& record_class) {
  const TSqlCondition& where = *statement.fWhere;
  if (where.fKind != TSqlCondition::TKind::kComparison) return false;  // several comparisons, or NOT
  const TSqlComparison& comparison = where.fComparison;
  const int field = record_class.FieldIndexOrID(comparison.fName);
  switch (comparison.fOperator) {
    case TSqlOperator::kEqual:
      // At most one row can match here, so skipping one or more leaves none. The value is not even
      // looked at.
      if ((field == model::kRowIDField || IsUnique(record_class, field)) && statement.fOffset != 0) {
        plan.fPredicate = TPredicate::kNothing;
        return true;
      }
      PlanEqual(plan, record_class, field, comparison.fValues.front());
      return true;
    case TSqlOperator::kIn: {
      if (field != model::kRowIDField || statement.fOffset != 0) return false;
      // A row listed twice is still one row.
      std::unordered_set<int64_t> seen;
      for (const TSqlValue& value : comparison.fValues) {
        int64_t id;
        if (value.fKind == TSqlValue::TKind::kNull || !base::ParseInt64(value.fText, id)) return false;
        // Keeps the first occurrence in list order: IN (7, 3, 7) gives 7, 3.
        if (seen.insert(id).second) plan.fIDs.push_back(id);
      }
      plan.fField = model::kRowIDField;
      plan.fPredicate = TPredicate::kInIDs;
      return true;
    }
    case TSqlOperator::kIsNull:
    case TSqlOperator::kIsNotNull:
      // The ID test must come first, as it keeps Field from being called with kRowIDField.
      if (field == model::kRowIDField || record_class.Field(field).fKind != model::TSQLFieldKind::kBlob) return false;
      plan.fField = field;
      plan.fWantEmpty = comparison.fOperator == TSqlOperator::kIsNull;
      plan.fPredicate = TPredicate::kBlobEmpty;
      return true;
    // The ordering operators and LIKE parse, but no plan exists for them.
    default:
      return false;
  }
}

}  // namespace

// `field` must be a valid index or kRowIDField; nothing is checked here. Offset and limit stay 0,
// so all matches are asked for. The value is marked as a string, so the text "NULL" is compared as
// text.
TSqlPlan PlanFieldEquals(const model::TSQLRecordClass& record_class, int field, std::string_view text) {
  TSqlPlan plan;
  TSqlValue value;
  value.fKind = TSqlValue::TKind::kString;
  value.fText = std::string(text);
  PlanEqual(plan, record_class, field, value);
  plan.fColumns.fWithID = true;
  for (int column = 0; column < record_class.FieldCount(); ++column) plan.fColumns.fFields.push_back(column);
  plan.fHadWhere = true;
  plan.fKind = TKind::kRows;
  return plan;
}

bool IsIntegerStored(const model::TSQLRecordClass& record_class, int field) {
  return field == model::kRowIDField || record_class.Field(field).Storage() == model::TFieldStorage::kInteger;
}

TSqlPlan PlanSqlStatement(std::string_view text, const TSqlStatement& statement,
                          const model::TSQLRecordClass& record_class) {
  TSqlPlan plan;
  if (!base::EqualsIgnoreCase(statement.fTable, record_class.TableName())) return plan;
  if (!NamesKnown(statement, record_class)) return plan;

  // Must come before the general path, which would also accept this statement, but as kRows, and
  // that has a different reply form.
  if (IsAnyRowStatement(base::Trim(text), record_class.TableName())) {
    plan.fKind = TKind::kAnyRow;
    return plan;
  }

  bool plain = true;
  for (const TSqlSelectItem& item : statement.fSelect) {
    if (item.fFunction != TSqlFunction::kNone) plain = false;
  }
  if (!plain) {
    // A function must stand alone: "COUNT(*), name" has no answer.
    if (statement.fSelect.size() != 1) return plan;
    switch (statement.fSelect.front().fFunction) {
      case TSqlFunction::kCount:
        PlanCount(plan, statement, record_class);
        break;
      case TSqlFunction::kMax:
        PlanMax(plan, statement, record_class);
        break;
      default:
        break;  // DISTINCT
    }
    return plan;
  }

  plan.fColumns = SelectedColumns(statement, record_class);
  plan.fOffset = statement.fOffset;
  plan.fLimit = statement.fLimit;
  if (statement.fWhere) {
    plan.fHadWhere = true;
    // PlanWhere may have filled part of the plan before refusing, for example some IDs of an IN
    // list, so a fresh one is returned.
    if (!PlanWhere(plan, statement, record_class)) return TSqlPlan();
  }
  plan.fKind = TKind::kRows;
  return plan;
}

}  // namespace sql
