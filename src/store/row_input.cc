/*
 * Turns values sent by clients into what a store sets its fields from, and words the trace line
 * and the exception of a refused add. Unquote reports whether a text was quoted, and ValueFromText
 * needs that flag to keep a quoted number a string. FirstRowOfColumnForm takes the shape from
 * FindColumnForm but checks the counts itself. The functions share no state.
 */
#include "store/row_input.h"

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "model/model_errors.h"

namespace store {

std::string Unquote(std::string_view value, bool& quoted) {
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (!quoted) return std::string(value);
  std::string out;
  std::string_view inner = value.substr(1, value.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // Steps over the second quote of a pair, so "a""b" gives a"b; a single inner quote is kept as
    // it is.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

json::TValue ValueFromText(std::string text, bool quoted) {
  int64_t number;
  if (!quoted && base::ParseInt64(text, number)) return json::TValue::Integer(number);
  return json::TValue::String(std::move(text));
}

bool FindColumnForm(json::TValue& object, TColumnForm& form) {
  if (!object.IsObject()) return false;
  const json::TValue* field_count = object.FindIgnoreCase("fieldCount");
  if (field_count == nullptr || !field_count->IsInteger()) return false;
  json::TValue* values = nullptr;
  for (json::TMember& member : object.AsObject()) {
    if (base::EqualsIgnoreCase(member.first, "values")) {
      values = &member.second;
      break;
    }
  }
  if (values == nullptr || !values->IsArray()) return false;
  const json::TValue* row_count = object.FindIgnoreCase("rowCount");
  form.fColumns = field_count->AsInteger();
  form.fRowCount = row_count;
  form.fValues = &values->AsArray();
  return true;
}

json::TValue FirstRowOfColumnForm(json::TValue&& body) {
  TColumnForm form;
  if (!FindColumnForm(body, form)) return std::move(body);
  const int64_t columns = form.fColumns;
  const json::TArray& items = *form.fValues;
  json::TObject row;
  // Halving the size instead of doubling the count cannot overflow on a huge fieldCount. With 2
  // columns at least 4 items are needed: names at 0 and 1, values at 2 and 3. Counts that do not
  // fit give an empty object.
  if (columns > 0 && static_cast<uint64_t>(columns) <= items.size() / 2) {
    const size_t count = static_cast<size_t>(columns);
    for (size_t i = 0; i < count; ++i) {
      // A name that is not a string drops its column, value included.
      if (items[i].IsString()) row.emplace_back(items[i].AsString(), items[count + i]);
    }
  }
  return json::TValue::Object(std::move(row));
}

void LogDuplicatedField(std::string_view field, const std::string& added, const std::string* holder) {
  if (holder != nullptr) {
    diagnostics::LogFormat(diagnostics::TLogLevel::sllTrace, "AddOne: Duplicated field \"%\" value for % and %",
                           {field, added, *holder});
  } else {
    diagnostics::LogFormat(diagnostics::TLogLevel::sllTrace, "AddOne: Duplicated field \"%\" value for %",
                           {field, added});
  }
}

void RaiseForcedIDExists(std::string_view store_class, std::string_view record_class, int64_t id) {
  throw model::ERestStorageException(
      base::FormatPercent("%.AddOne(%.ForceID=%) already existing", {store_class, record_class, std::to_string(id)}));
}

}  // namespace store
