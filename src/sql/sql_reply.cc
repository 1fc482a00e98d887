/*
 * Writes an engine's answer as JSON text appended to `out`. The answer's kind picks the form; rows
 * are written by the row source itself, while brackets, separators and the form for no rows come
 * from here.
 */
#include "sql/sql_reply.h"

#include "json/writer.h"

namespace sql {

namespace {

// The ID counts as a column and comes first: the ID plus two fields gives a fieldCount of 3.
void AppendEmptyColumns(std::string& out, const model::TColumnSelection& columns,
                        const model::TSQLRecordClass& record_class, bool with_row_count) {
  out += "{\"fieldCount\":";
  json::AppendInteger(out, static_cast<int64_t>(columns.fFields.size() + (columns.fWithID ? 1 : 0)));
  out += ",\"values\":[";
  bool first = true;
  if (columns.fWithID) {
    out += "\"RowID\"";
    first = false;
  }
  for (int field : columns.fFields) {
    if (!first) out.push_back(',');
    json::AppendQuoted(out, record_class.Field(field).fName);
    first = false;
  }
  out += with_row_count ? "],\"rowCount\":0}\n" : "]}\n";
}

}  // namespace

void AppendSqlReply(std::string& out, const TSqlAnswer& answer, const TSqlPlan& plan, const TSqlRowSource& rows,
                    const model::TSQLRecordClass& record_class) {
  // Switches on the answer's kind, not the plan's, because an engine may turn a planned MAX into
  // kNone.
  switch (answer.fKind) {
    case TSqlPlan::TKind::kNone:
      return;
    case TSqlPlan::TKind::kCount:
      out += "[{\"Count(*)\":";
      json::AppendInteger(out, answer.fValue);
      out += "}]\n";
      return;
    case TSqlPlan::TKind::kMax:
      out += "[{\"Max()\":";
      json::AppendInteger(out, answer.fValue);
      out += "}]\n";
      return;
    case TSqlPlan::TKind::kAnyRow:
      if (rows.RowCount() == 0) {
        // The column list is built here because the planner leaves fColumns unset for this kind.
        AppendEmptyColumns(out, model::TColumnSelection{true, {}}, record_class, /*with_row_count=*/false);
      } else {
        out += "[{\"RowID\":";
        json::AppendInteger(out, rows.RowID(0));
        out += "}]\n";
      }
      return;
    case TSqlPlan::TKind::kRows:
      break;
  }
  const size_t count = rows.RowCount();
  if (count == 0) {
    AppendEmptyColumns(out, plan.fColumns, record_class, /*with_row_count=*/true);
    return;
  }
  out.push_back('[');
  for (size_t index = 0; index < count; ++index) {
    if (index > 0) out.push_back(',');
    // The line break follows the comma, so two rows without WHERE read "[", CR LF, row, ",", CR
    // LF, row, "]".
    if (!plan.fHadWhere) out += "\r\n";
    rows.AppendRow(out, index, plan.fColumns);
  }
  out += "]\n";
}

}  // namespace sql
