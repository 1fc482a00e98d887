#include "store/table_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "json/reader.h"
#include "model/field_codec.h"
#include "store/row_input.h"

namespace store {
namespace {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c - 1) < 0x20; }
inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Text read before the window is told to release it.
constexpr size_t kReleaseStep = 8 << 20;
// A row as the data file holds it names every field, so it takes more
// than this; the bound keeps the estimate of a hostile text small.
constexpr size_t kMinRowBytes = 32;

// The data file starts every row on a line of its own ("\r\n{") and ends
// a table with "]" LF, so the lines up to there estimate its row count.
// Only a hint for reserving: any other layout grows the columns as it goes.
size_t EstimateRows(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  size_t rows = 0;
  while (p < end) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (line_end == nullptr) break;
    if (line_end > text.data() && line_end[-1] == ']') {
      return std::min(rows, static_cast<size_t>(line_end - text.data()) / kMinRowBytes);
    }
    if (line_end + 1 < end && line_end[1] == '{') ++rows;
    p = line_end + 1;
  }
  return 0;
}

// Maps the columns of a table value to fields and fills rows from values
// given column by column.
class TRowFiller {
 public:
  explicit TRowFiller(TTableRows& rows) : fRows(rows) {}

  void AddColumn(std::string_view name) {
    int field = fRows.RecordClass().FieldIndexOrID(name);
    if (field == model::kRowIDField) {
      if (fIDColumn < 0) {
        fIDColumn = static_cast<int>(fColumns.size());
      } else {
        field = model::kNoField;  // a second ID column is ignored
      }
    }
    fColumns.push_back(field);
  }
  size_t ColumnCount() const { return fColumns.size(); }
  bool HasIDColumn() const { return fIDColumn >= 0; }
  // The field (or kRowIDField / kNoField) a column sets.
  int Target(size_t column) const { return fColumns[column]; }
  size_t Row() const { return fRow; }
  TTableRows& Rows() { return fRows; }

  void BeginRow() {
    fRows.AppendEmpty(0);
    fRow = fRows.Count() - 1;
  }
  // False when the row has more values than there are columns.
  bool SetValue(size_t column, json::TValue&& value) {
    if (column >= fColumns.size()) return false;
    int field = fColumns[column];
    if (field == model::kRowIDField) {
      fRows.SetID(fRow, IntegerFromJson(model::TSQLFieldKind::kCreateTime, value));
    } else if (field != model::kNoField) {
      fRows.SetFieldFromJson(fRow, field, std::move(value));
    }
    return true;
  }

 private:
  TTableRows& fRows;
  std::vector<int> fColumns;
  int fIDColumn = -1;
  size_t fRow = 0;
};

// The reasons a table value is not loaded.
constexpr std::string_view kNoIDColumn = "no ID or RowID column";
constexpr std::string_view kTooManyMembers = "a row has more members than the first row";
constexpr std::string_view kBadIDs = "a repeated ID or an ID of 0 or less";
constexpr std::string_view kNotATable = "neither an array of row objects nor the column form";
constexpr std::string_view kBadColumnForm = "column form without a matching fieldCount, rowCount and values";
constexpr std::string_view kMalformedValue = "not well-formed JSON (cut short or broken)";

TTableLoadOutcome Unreadable(std::string_view reason, size_t consumed) {
  return TTableLoadOutcome{TTableLoadResult::kUnreadable, consumed, reason};
}

// Checks the IDs once every row is read, sorting them when needed.
TTableLoadOutcome Finish(TTableRows& rows, size_t consumed) {
  if (!rows.IsStrictlyAscending()) rows.SortByID();
  if (!rows.IsStrictlyAscending() || (!rows.Empty() && rows.ID(0) <= 0)) {
    rows.Clear();
    return Unreadable(kBadIDs, consumed);
  }
  rows.Compact();
  return TTableLoadOutcome{TTableLoadResult::kLoaded, consumed, {}};
}

// The one-pass reader of the expanded form. It reads the shapes this
// system writes (double-quoted names, any values); on anything else it
// answers kFallback and the caller parses the value as a document, so the
// grammar accepted is always exactly the JSON reader's.
class TFastReader {
 public:
  enum class TResult { kOk, kUnreadable, kFallback };

  TFastReader(std::string_view text, TTableRows& rows, TTextWindow* window)
      : fBegin(text.data()),
        fPos(text.data()),
        fEnd(text.data() + text.size()),
        fReleased(text.data()),
        fWindow(window),
        fFiller(rows) {}

  size_t Offset() const { return static_cast<size_t>(fPos - fBegin); }
  // Why Read answered kUnreadable.
  std::string_view Reason() const { return fReason; }

  TResult Read() {
    SkipBlanks();
    if (!Take('[')) return TResult::kFallback;
    SkipBlanks();
    if (Take(']')) return TResult::kOk;
    for (bool first = true;; first = false) {
      TResult row = ReadRow(first);
      if (row != TResult::kOk) return row;
      if (fWindow != nullptr && static_cast<size_t>(fPos - fReleased) >= kReleaseStep) {
        fWindow->Release(fPos);
        fReleased = fPos;
      }
      SkipBlanks();
      if (Take(']')) return TResult::kOk;
      if (!Take(',')) return TResult::kFallback;
      SkipBlanks();
    }
  }

 private:
  void SkipBlanks() {
    while (fPos < fEnd && IsBlank(*fPos)) ++fPos;
  }
  bool Take(char c) {
    if (fPos < fEnd && *fPos == c) {
      ++fPos;
      return true;
    }
    return false;
  }
  std::string_view Rest() const { return std::string_view(fPos, static_cast<size_t>(fEnd - fPos)); }

  TResult ReadRow(bool first) {
    if (!Take('{')) return TResult::kFallback;
    fFiller.BeginRow();
    SkipBlanks();
    if (!Take('}')) {
      for (size_t column = 0;; ++column) {
        if (!ReadName(first)) return TResult::kFallback;
        SkipBlanks();
        if (!Take(':')) return TResult::kFallback;
        SkipBlanks();
        if (column >= fFiller.ColumnCount()) {
          fReason = kTooManyMembers;
          return TResult::kUnreadable;
        }
        if (!ReadPlainValue(column)) {
          std::optional<json::TValue> value = ReadValue();
          if (!value) return TResult::kFallback;
          fFiller.SetValue(column, std::move(*value));
        }
        SkipBlanks();
        if (Take('}')) break;
        if (!Take(',')) return TResult::kFallback;
        SkipBlanks();
      }
    }
    if (first && !fFiller.HasIDColumn()) {
      fReason = kNoIDColumn;
      return TResult::kUnreadable;
    }
    return TResult::kOk;
  }

  // A double-quoted member name: on the first row it names a column; on
  // the others it is only stepped over.
  bool ReadName(bool first) {
    if (fPos >= fEnd || *fPos != '"') return false;
    if (!first) {
      const char* close = fPos + 1;
      while (close < fEnd && *close != '"' && *close != '\\') ++close;
      if (close < fEnd && *close == '"') {
        fPos = close + 1;
        return true;
      }
    }
    size_t consumed = 0;
    std::optional<std::string> name = json::ParseString(Rest(), &consumed);
    if (!name) return false;
    fPos += consumed;
    if (first) fFiller.AddColumn(*name);
    return true;
  }

  // The most common values go straight into their column, without a JSON
  // value in between: a plain integer into the ID or an integer-like field,
  // a string without escapes into a text field. False when the value is of
  // another shape; nothing is consumed then.
  bool ReadPlainValue(size_t column) {
    const int target = fFiller.Target(column);
    if (target == model::kNoField || fPos >= fEnd) return false;
    TTableRows& rows = fFiller.Rows();
    if (target == model::kRowIDField) {
      std::optional<json::TValue> number;
      if ((*fPos == '-' || IsDigit(*fPos)) && (number = PlainInteger())) {
        rows.SetID(fFiller.Row(), number->AsInteger());
        return true;
      }
      return false;
    }
    const model::TSQLFieldInfo& field = rows.RecordClass().Field(target);
    if (field.Storage() == model::TFieldStorage::kInteger && (*fPos == '-' || IsDigit(*fPos))) {
      std::optional<json::TValue> number = PlainInteger();
      if (!number) return false;
      rows.SetInteger(fFiller.Row(), target, NarrowInteger(field.fKind, number->AsInteger()));
      return true;
    }
    if (field.fKind == model::TSQLFieldKind::kText && *fPos == '"') {
      const char* close = fPos + 1;
      while (close < fEnd && *close != '"' && *close != '\\') ++close;
      if (close >= fEnd || *close != '"') return false;
      rows.MutableText(fFiller.Row(), target).assign(fPos + 1, close);
      fPos = close + 1;
      return true;
    }
    return false;
  }

  // Plain integers, strings and literals are read here; numbers with a
  // fraction or exponent, out-of-range integers and containers go through
  // the JSON reader so that they get exactly its values.
  std::optional<json::TValue> ReadValue() {
    if (fPos >= fEnd) return std::nullopt;
    switch (*fPos) {
      case '"': {
        // Most strings hold no escape: take their bytes as they are.
        const char* close = fPos + 1;
        while (close < fEnd && *close != '"' && *close != '\\') ++close;
        if (close < fEnd && *close == '"') {
          std::string text(fPos + 1, close);
          fPos = close + 1;
          return json::TValue::String(std::move(text));
        }
        size_t consumed = 0;
        std::optional<std::string> text = json::ParseString(Rest(), &consumed);
        if (!text) return std::nullopt;
        fPos += consumed;
        return json::TValue::String(std::move(*text));
      }
      case 'n':
        return Literal("null", json::TValue::Null());
      case 't':
        return Literal("true", json::TValue::Bool(true));
      case 'f':
        return Literal("false", json::TValue::Bool(false));
      default:
        break;
    }
    if (*fPos == '-' || IsDigit(*fPos)) {
      std::optional<json::TValue> number = PlainInteger();
      if (number) return number;
    }
    size_t consumed = 0;
    std::optional<json::TValue> value = json::ParseValue(Rest(), &consumed);
    if (value) fPos += consumed;
    return value;
  }

  std::optional<json::TValue> Literal(std::string_view word, json::TValue value) {
    if (static_cast<size_t>(fEnd - fPos) < word.size() || std::memcmp(fPos, word.data(), word.size()) != 0) {
      return std::nullopt;
    }
    fPos += word.size();
    return value;
  }

  // At most 18 digits without a leading zero and not followed by a
  // fraction or exponent: always within int64, no need for the reader.
  std::optional<json::TValue> PlainInteger() {
    constexpr size_t kMaxDigits = 18;
    const base::TDecimalScan scan = base::ScanLeadingDecimal(Rest(), /*plus=*/false);
    const char* digits = fPos + (scan.fNegative ? 1 : 0);
    if (scan.fDigits == 0 || scan.fDigits > kMaxDigits || (scan.fDigits > 1 && *digits == '0')) return std::nullopt;
    const char* p = fPos + scan.fEnd;
    if (p < fEnd && (*p == '.' || *p == 'e' || *p == 'E')) return std::nullopt;
    fPos = p;
    const int64_t value = static_cast<int64_t>(scan.fWrapped);
    return json::TValue::Integer(scan.fNegative ? -value : value);
  }

  const char* fBegin;
  const char* fPos;
  const char* fEnd;
  const char* fReleased;
  TTextWindow* fWindow;
  TRowFiller fFiller;
  std::string_view fReason;
};

// The expanded form from a parsed document; the reason it is unreadable,
// or "" when loaded.
std::string_view FillExpanded(json::TValue&& table, TTableRows& rows) {
  TRowFiller filler(rows);
  json::TArray& items = table.AsArray();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].IsObject()) return kNotATable;
    json::TObject& members = items[i].AsObject();
    if (i == 0) {
      for (const json::TMember& member : members) filler.AddColumn(member.first);
      if (!filler.HasIDColumn()) return kNoIDColumn;
    }
    filler.BeginRow();
    for (size_t column = 0; column < members.size(); ++column) {
      if (!filler.SetValue(column, std::move(members[column].second))) return kTooManyMembers;
    }
  }
  return {};
}

// The column form: {"fieldCount":N,"values":[...],"rowCount":R}; as
// FillExpanded.
std::string_view FillColumns(json::TValue&& table, TTableRows& rows) {
  TColumnForm form;
  if (!FindColumnForm(table, form) || form.fRowCount == nullptr || !form.fRowCount->IsInteger()) return kBadColumnForm;
  const int64_t columns = form.fColumns;
  const int64_t count = form.fRowCount->AsInteger();
  if (columns <= 0 || count < 0) return kBadColumnForm;
  json::TArray& items = *form.fValues;
  const uint64_t cells = static_cast<uint64_t>(columns);
  const uint64_t wanted = static_cast<uint64_t>(count) + 1;
  // Both come from the file: check the product without overflowing.
  if (wanted > items.size() / cells || wanted * cells != items.size()) return kBadColumnForm;
  TRowFiller filler(rows);
  for (uint64_t column = 0; column < cells; ++column) {
    if (!items[column].IsString()) return kBadColumnForm;
    filler.AddColumn(items[column].AsString());
  }
  if (!filler.HasIDColumn()) return kNoIDColumn;
  size_t next = static_cast<size_t>(cells);
  for (int64_t row = 0; row < count; ++row) {
    filler.BeginRow();
    for (size_t column = 0; column < cells; ++column) filler.SetValue(column, std::move(items[next++]));
  }
  return {};
}

}  // namespace

TTableLoadOutcome LoadTableJson(std::string_view text, TTableRows& rows, TTextWindow* window) {
  rows.Clear();
  const TTableLoadOutcome malformed{TTableLoadResult::kMalformed, 0, kMalformedValue};
  size_t consumed = 0;
  {
    rows.Reserve(EstimateRows(text));
    TFastReader reader(text, rows, window);
    TFastReader::TResult result = reader.Read();
    if (result == TFastReader::TResult::kOk) return Finish(rows, reader.Offset());
    rows.Clear();
    if (window != nullptr && !window->Restore(text.data())) return malformed;
    // The value's extent first, without building anything: a truncated or
    // broken value is refused before any large allocation.
    std::optional<size_t> end = json::SkipValue(text);
    if (!end) return malformed;
    consumed = *end;
    if (result == TFastReader::TResult::kUnreadable) return Unreadable(reader.Reason(), consumed);
  }
  std::optional<json::TValue> table = json::ParseValue(text.substr(0, consumed));
  if (!table) return malformed;
  std::string_view reason = kNotATable;
  if (table->IsArray()) {
    reason = FillExpanded(std::move(*table), rows);
  } else if (table->IsObject()) {
    reason = FillColumns(std::move(*table), rows);
  }
  if (!reason.empty()) {
    rows.Clear();
    return Unreadable(reason, consumed);
  }
  return Finish(rows, consumed);
}

}  // namespace store
