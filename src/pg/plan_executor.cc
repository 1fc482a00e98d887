/*
 * Builds one SELECT from a plan's kind and predicate, runs it on the caller's connection and
 * leaves a number in the answer or records in the row container. Condition writes the WHERE text
 * and binds its values, ReadRows decodes the result, and AppendPlanReply hands both outputs to the
 * reply writer. The answer gets its kind last, so a path that returns earlier leaves the default
 * answer.
 */
#include "pg/plan_executor.h"

#include <algorithm>

#include "pg/row_codec.h"
#include "pg/schema.h"

namespace pg {

namespace {

using sql::TSqlPlan;
using TKind = TSqlPlan::TKind;
using TPredicate = TSqlPlan::TPredicate;

// The WHERE condition of a predicate (other than kInIDs), its values added
// to `params`. Only names of the model and placeholders enter the text.
std::string Condition(std::string_view schema, const model::TSQLRecordClass& record_class, const TSqlPlan& plan,
                      TPgParams& params) {
  // Must be called before the value is bound: with one parameter already bound it gives $2, the
  // number the next value takes.
  const auto next = [&params] { return "$" + std::to_string(params.Count() + 1); };
  switch (plan.fPredicate) {
    case TPredicate::kAll:
    case TPredicate::kInIDs:
      return "TRUE";
    case TPredicate::kNothing:
      return "FALSE";
    case TPredicate::kBlobEmpty:
      return ColumnName(record_class.Field(plan.fField)) + (plan.fWantEmpty ? " = ''::bytea" : " <> ''::bytea");
    case TPredicate::kEq:
    case TPredicate::kEqUnique:
      break;
  }
  if (plan.fField == model::kRowIDField) {
    const std::string placeholder = next();
    params.Int8(plan.fInteger);
    return "\"id\" = " + placeholder + "::bigint";
  }
  const model::TSQLFieldInfo& info = record_class.Field(plan.fField);
  const std::string placeholder = next();
  if (sql::IsIntegerStored(record_class, plan.fField)) {
    // Compared as 64-bit: a value beyond a 32-bit column matches nothing,
    // it is never narrowed.
    params.Int8(plan.fInteger);
    return ColumnName(info) + " = " + placeholder + "::bigint";
  }
  params.Bytes(plan.fText);
  if (info.fKind == model::TSQLFieldKind::kBlob) return ColumnName(info) + " = " + placeholder + "::bytea";
  // Both sides are folded, so 'ABC' finds 'abc'. For a unique text field the expression must stay
  // the one CreationStatements indexes, or the hash index cannot serve it. A variant compares its
  // "=" text column; a null one folds to NULL and matches nothing.
  const std::string fold = QuoteIdentifier(schema) + ".fold";
  const std::string column = ColumnName(info, info.fKind == model::TSQLFieldKind::kVariant);
  return fold + "(" + column + ") = " + fold + "(" + placeholder + "::bytea)";
}

base::TStatus Failed(const TPgResult& result) { return base::TStatus::IoError("PostgreSQL: " + result.ErrorText()); }

base::TStatus ReadRows(const TPgResult& result, const model::TSQLRecordClass& record_class,
                       const std::vector<int>& fields, TPgRows& rows) {
  if (!result.Ok()) return Failed(result);
  for (int row = 0; row < result.Rows(); ++row) rows.Append(ReadRecord(result, row, record_class, fields));
  return base::TStatus::Ok();
}

}  // namespace

base::TStatus ExecutePlan(TPgConnection& connection, std::string_view schema,
                          const model::TSQLRecordClass& record_class, const TSqlPlan& plan, sql::TSqlAnswer& answer,
                          TPgRows& rows) {
  answer = sql::TSqlAnswer();
  const std::string table = QualifiedTable(schema, record_class);
  TPgParams params;
  switch (plan.fKind) {
    case TKind::kNone:
      return base::TStatus::Ok();
    case TKind::kAnyRow: {
      const std::string sql = "SELECT \"id\" FROM " + table + " ORDER BY \"id\" LIMIT 1";
      base::TStatus status = ReadRows(connection.ExecParams(sql.c_str(), params), record_class, {}, rows);
      if (!status.IsOk()) return status;
      break;
    }
    case TKind::kCount: {
      const std::string condition = Condition(schema, record_class, plan, params);
      // One statement takes both counts, so no write can fall between them. With 10 rows, 3
      // matching and 2 whose condition is NULL, a negated plan answers 10 - 3 = 7, where counting
      // NOT (condition) would give 5.
      const std::string sql = "SELECT count(*), count(*) FILTER (WHERE " + condition + ") FROM " + table;
      TPgResult result = connection.ExecParams(sql.c_str(), params);
      if (!result.Ok()) return Failed(result);
      const int64_t total = ReadInt8(result.Value(0, 0));
      const int64_t matching = ReadInt8(result.Value(0, 1));
      answer.fValue = plan.fNegate ? total - matching : matching;
      break;
    }
    case TKind::kMax: {
      const std::string column =
          plan.fField == model::kRowIDField ? std::string("\"id\"") : ColumnName(record_class.Field(plan.fField));
      // The max of an integer column is an int4; without the cast its 4 bytes would reach
      // ReadInt8, which would read -1 as 4294967295.
      const std::string sql = "SELECT max(" + column + ")::bigint FROM " + table;
      TPgResult result = connection.ExecParams(sql.c_str(), params);
      if (!result.Ok()) return Failed(result);
      if (result.IsNull(0, 0)) return base::TStatus::Ok();  // no row: no answer
      answer.fValue = ReadInt8(result.Value(0, 0));
      break;
    }
    case TKind::kRows: {
      // Leaves the switch, not the function, so the answer still becomes a row answer, with no
      // rows.
      if (plan.fPredicate == TPredicate::kNothing) break;
      const std::vector<int>& fields = plan.fColumns.fFields;
      std::string sql;
      if (plan.fPredicate == TPredicate::kInIDs) {
        // The array must be the first parameter, as the text below names $1 outright. The
        // ordinality n is an element's place in the list: {7, 3} yields row 7 before row 3, and an
        // ID without a row drops out in the join.
        params.Bytes(Int8Array(plan.fIDs));
        sql = "SELECT " + SelectList(record_class, fields) + " FROM " + table +
              " JOIN unnest($1::bigint[]) WITH ORDINALITY AS l(wanted, n) ON \"id\" = l.wanted ORDER BY l.n";
      } else {
        sql = "SELECT " + SelectList(record_class, fields) + " FROM " + table + " WHERE " +
              Condition(schema, record_class, plan, params) + " ORDER BY \"id\"";
      }
      // Numbered after Condition has bound its values: an equality takes $1, which leaves $2 for
      // the limit and $3 for the offset.
      const std::string limit = "$" + std::to_string(params.Count() + 1);
      if (plan.fLimit > 0) {
        params.Int8(plan.fLimit);
      } else {
        // LIMIT NULL means no limit, so the statement text is the same with or without one.
        params.Null();
      }
      const std::string offset = "$" + std::to_string(params.Count() + 1);
      // PostgreSQL refuses a negative OFFSET.
      params.Int8(std::max<int64_t>(plan.fOffset, 0));
      sql += " LIMIT " + limit + "::bigint OFFSET " + offset + "::bigint";
      base::TStatus status = ReadRows(connection.ExecParams(sql.c_str(), params), record_class, fields, rows);
      if (!status.IsOk()) return status;
      break;
    }
  }
  answer.fKind = plan.fKind;
  return base::TStatus::Ok();
}

base::TStatus AppendPlanReply(TPgConnection& connection, std::string_view schema,
                              const model::TSQLRecordClass& record_class, const TSqlPlan& plan, std::string& out) {
  sql::TSqlAnswer answer;
  TPgRows rows(record_class);
  base::TStatus status = ExecutePlan(connection, schema, record_class, plan, answer, rows);
  if (!status.IsOk()) return status;
  sql::AppendSqlReply(out, answer, plan, rows, record_class);
  return base::TStatus::Ok();
}

}  // namespace pg
