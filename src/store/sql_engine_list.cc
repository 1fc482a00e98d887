#include "store/sql_engine_list.h"

#include "json/writer.h"
#include "sql/sql_parser.h"

namespace model {

namespace {

void AppendEmptyColumns(std::string& out, const TColumnSelection& columns, const TSQLRecordClass& record_class,
                        bool with_row_count) {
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

void AppendSqlReply(std::string& out, const TSqlResult& result, const TRestStorageInMemory& store) {
  const TTableRows& rows = store.Rows();
  switch (result.fKind) {
    case TSqlResult::TKind::kEmpty:
      return;
    case TSqlResult::TKind::kCount:
      out += "[{\"Count(*)\":";
      json::AppendInteger(out, result.fValue);
      out += "}]\n";
      return;
    case TSqlResult::TKind::kMax:
      out += "[{\"Max()\":";
      json::AppendInteger(out, result.fValue);
      out += "}]\n";
      return;
    case TSqlResult::TKind::kAnyRow:
      if (result.fRows.empty()) {
        AppendEmptyColumns(out, TColumnSelection{true, {}}, store.RecordClass(), /*with_row_count=*/false);
      } else {
        out += "[{\"RowID\":";
        json::AppendInteger(out, rows.ID(result.fRows.front()));
        out += "}]\n";
      }
      return;
    case TSqlResult::TKind::kRows:
      break;
  }
  if (result.fRows.empty()) {
    AppendEmptyColumns(out, result.fColumns, store.RecordClass(), /*with_row_count=*/true);
    return;
  }
  out.push_back('[');
  bool first = true;
  for (size_t row : result.fRows) {
    if (!first) out.push_back(',');
    first = false;
    if (!result.fHadWhere) out += "\r\n";
    rows.AppendRowJson(out, row, result.fColumns);
  }
  out += "]\n";
}

std::string EngineList(const TRestStorageInMemory& store, std::string_view sql, const TSqlStatement& statement) {
  std::string out;
  TTableLock lock(store.Mutex());
  TSqlResult result = EvaluateSqlStatement(sql, statement, store);
  AppendSqlReply(out, result, store);
  return out;
}

std::string EngineList(const TRestStorageInMemory& store, std::string_view sql) {
  std::optional<TSqlStatement> statement = ParseSqlStatement(sql);
  if (!statement) return {};
  return EngineList(store, sql, *statement);
}

std::optional<std::vector<int64_t>> SelectIDs(const TRestStorageInMemory& store, std::string_view sql) {
  std::optional<TSqlStatement> statement = ParseSqlStatement(sql);
  if (!statement) return std::nullopt;
  TTableLock lock(store.Mutex());
  TSqlResult result = EvaluateSqlStatement(sql, *statement, store);
  if (result.fKind != TSqlResult::TKind::kRows && result.fKind != TSqlResult::TKind::kAnyRow) return std::nullopt;
  std::vector<int64_t> ids;
  ids.reserve(result.fRows.size());
  for (size_t row : result.fRows) ids.push_back(store.Rows().ID(row));
  return ids;
}

std::string TRestStorageInMemory::List(std::string_view sql, const TSqlStatement& statement) const {
  return EngineList(*this, sql, statement);
}

std::optional<std::vector<int64_t>> TRestStorageInMemory::SelectIDs(std::string_view sql) const {
  return model::SelectIDs(*this, sql);
}

}  // namespace model
