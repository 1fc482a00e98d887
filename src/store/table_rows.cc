/*
 * Stores, edits, orders, compares and prints the rows of one table by applying the same row
 * position to the ID column and to one column per field. A field's storage class picks which of
 * the three containers in its TColumn is used; the other two stay empty, and code that walks the
 * columns tests for that. The constructor sizes the columns once and indexes them by class, and
 * AppendEmpty later grows them through those pointers. Values enter through Set or
 * SetFieldFromJson and leave as records, as text or as JSON. Every change in the number or order
 * of rows must reach the ID column and each used field column alike, or positions stop matching.
 */
#include "store/table_rows.h"

#include <algorithm>
#include <numeric>

#include "base/text.h"
#include "json/writer.h"
#include "model/field_codec.h"

namespace store {
namespace {

// `order[i]` is the old position of the value that ends at position i: IDs 30, 10, 20 with order
// 1, 2, 0 become 10, 20, 30. Each old position must occur exactly once, since its value is moved
// out. The old and the new column exist together until the swap.
template <typename T>
void Permute(TColumnValues<T>& values, const std::vector<size_t>& order) {
  TColumnValues<T> sorted;
  for (size_t from : order) sorted.push_back(std::move(values[from]));
  values.swap(sorted);
}

// Closes the gaps in one pass, moving each kept value at most once. With values a b c d e and rows
// 1, 3: c moves to 1, e moves to 2, and the column is cut to 3 values, a c e. `rows` must not be
// empty, because its front is read, and must ascend without repeats: a position met out of turn
// never matches `read`, so its row would stay.
template <typename T>
void EraseAt(TColumnValues<T>& values, std::span<const size_t> rows) {
  size_t write = rows.front();
  size_t next = 0;
  for (size_t read = rows.front(); read < values.size(); ++read) {
    if (next < rows.size() && rows[next] == read) {
      ++next;
      continue;
    }
    values[write++] = std::move(values[read]);
  }
  values.Truncate(write);
}

// Gives back the blocks left over from rows removed or from a load's
// estimate.
template <typename T>
void ShrinkIfSparse(TColumnValues<T>& values) {
  values.shrink_to_fit();
}

}  // namespace

// `fColumns` gets its final size here, before IndexColumns takes pointers into it. Names are
// quoted once, with a leading comma that AppendRowJson skips for the first member.
TTableRows::TTableRows(const model::TSQLRecordClass& record_class)
    : fClass(&record_class), fColumns(static_cast<size_t>(record_class.FieldCount())) {
  fMemberPrefixes.reserve(fColumns.size());
  for (const model::TSQLFieldInfo& info : record_class.Fields()) {
    std::string prefix(",");
    json::AppendQuoted(prefix, info.fName);
    prefix.push_back(':');
    fMemberPrefixes.push_back(std::move(prefix));
  }
  IndexColumns();
}

// The lists point into the elements of `fColumns`, so anything that reallocates that vector must
// call this again.
void TTableRows::IndexColumns() {
  fIntegerColumns.clear();
  fTextColumns.clear();
  fVariantColumns.clear();
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    TColumn& column = Column(field);
    switch (fClass->Field(field).Storage()) {
      case model::TFieldStorage::kInteger:
        fIntegerColumns.push_back(&column.fIntegers);
        break;
      case model::TFieldStorage::kText:
        fTextColumns.push_back(&column.fTexts);
        break;
      case model::TFieldStorage::kVariant:
        fVariantColumns.push_back(&column.fVariants);
        break;
    }
  }
}

model::TSQLRecord TTableRows::Get(size_t row) const {
  model::TSQLRecord record(*fClass);
  record.SetID(fIDs[row]);
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    model::TFieldValue& value = record.Value(field);
    const TColumn& column = Column(field);
    switch (fClass->Field(field).Storage()) {
      case model::TFieldStorage::kInteger:
        value.fInteger = column.fIntegers[row];
        break;
      case model::TFieldStorage::kText:
        value.fText = column.fTexts[row];
        break;
      case model::TFieldStorage::kVariant:
        // A null variant has no object to copy, so the record keeps the value it was constructed
        // with.
        if (column.fVariants[row]) value.fVariant = *column.fVariants[row];
        break;
    }
  }
  return record;
}

// Texts and variants are moved out of `record`, which is spent afterwards.
void TTableRows::Set(size_t row, model::TSQLRecord&& record) {
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    model::TFieldValue& value = record.Value(field);
    TColumn& column = Column(field);
    switch (fClass->Field(field).Storage()) {
      case model::TFieldStorage::kInteger:
        column.fIntegers[row] = value.fInteger;
        break;
      case model::TFieldStorage::kText:
        column.fTexts[row] = std::move(value.fText);
        break;
      case model::TFieldStorage::kVariant:
        // Null is kept as an empty pointer, never as an allocated null value; Variant and
        // FieldEquals rely on this to recognise null by the pointer alone.
        if (value.fVariant.IsNull()) {
          column.fVariants[row].reset();
        } else {
          column.fVariants[row] = std::make_unique<json::TValue>(std::move(value.fVariant));
        }
        break;
    }
  }
}

void TTableRows::SetFieldFromJson(size_t row, int field, json::TValue&& value) {
  const model::TSQLFieldInfo& info = fClass->Field(field);
  TColumn& column = Column(field);
  switch (info.Storage()) {
    case model::TFieldStorage::kInteger:
      column.fIntegers[row] = IntegerFromJson(info.fKind, value);
      break;
    case model::TFieldStorage::kText:
      // BLOBs and texts share one storage class, so only the field's kind tells which conversion
      // applies.
      column.fTexts[row] = info.fKind == model::TSQLFieldKind::kBlob ? model::BlobFromJson(std::move(value))
                                                                     : model::TextFromJson(std::move(value));
      break;
    case model::TFieldStorage::kVariant: {
      json::TValue variant = model::VariantFromJson(std::move(value));
      // The test is made on the converted value, not on the input, so a conversion that yields
      // null is stored as null too.
      if (variant.IsNull()) {
        column.fVariants[row].reset();
      } else {
        column.fVariants[row] = std::make_unique<json::TValue>(std::move(variant));
      }
      break;
    }
  }
}

// Grows each used column by one so that their lengths stay equal. The ID is not checked for order
// or repeats; IsStrictlyAscending can tell afterwards.
void TTableRows::AppendEmpty(int64_t id) {
  fIDs.push_back(id);
  for (TColumnValues<int64_t>* column : fIntegerColumns) column->push_back(0);
  for (TColumnValues<std::string>* column : fTextColumns) column->emplace_back();
  for (TColumnValues<std::unique_ptr<json::TValue>>* column : fVariantColumns) column->emplace_back();
}

// Opens a slot with a placeholder in each used column, then lets Set fill it. The caller chooses
// `row` so that order holds: with IDs 10 and 30, a record with ID 20 belongs at row 1.
void TTableRows::Insert(size_t row, model::TSQLRecord&& record) {
  // Set leaves the ID alone, so it has to be stored here.
  fIDs.InsertAt(row, record.ID());
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    TColumn& column = Column(field);
    switch (fClass->Field(field).Storage()) {
      case model::TFieldStorage::kInteger:
        column.fIntegers.InsertAt(row, 0);
        break;
      case model::TFieldStorage::kText:
        column.fTexts.InsertAt(row, std::string());
        break;
      case model::TFieldStorage::kVariant:
        column.fVariants.InsertAt(row, nullptr);
        break;
    }
  }
  Set(row, std::move(record));
}

void TTableRows::Erase(size_t row) {
  const size_t rows[] = {row};
  EraseRows(rows);
}

void TTableRows::EraseRows(std::span<const size_t> rows) {
  // EraseAt reads the first position, so an empty list must stop here.
  if (rows.empty()) return;
  EraseAt(fIDs, rows);
  for (TColumn& column : fColumns) {
    // An unused container has no values to close up; without the test EraseAt would ask it to
    // truncate to `rows.front()`, beyond its size.
    if (!column.fIntegers.empty()) EraseAt(column.fIntegers, rows);
    if (!column.fTexts.empty()) EraseAt(column.fTexts, rows);
    if (!column.fVariants.empty()) EraseAt(column.fVariants, rows);
  }
}

void TTableRows::Clear() {
  // Assigning fresh vectors releases the memory, which clear() would keep.
  fIDs = {};
  // Each element is reset in place and the vector keeps its size, so the pointers made by
  // IndexColumns still hold and rows can be appended again.
  for (TColumn& column : fColumns) column = TColumn();
}

void TTableRows::Swap(TTableRows& other) {
  // The class travels with its columns, since it decides which container of each column is read.
  std::swap(fClass, other.fClass);
  fIDs.swap(other.fIDs);
  fColumns.swap(other.fColumns);
  fMemberPrefixes.swap(other.fMemberPrefixes);
  // Swapping the column vectors keeps their buffers, so the pointers into
  // them stay valid once exchanged.
  fIntegerColumns.swap(other.fIntegerColumns);
  fTextColumns.swap(other.fTextColumns);
  fVariantColumns.swap(other.fVariantColumns);
}

void TTableRows::Compact() {
  ShrinkIfSparse(fIDs);
  for (TColumn& column : fColumns) {
    ShrinkIfSparse(column.fIntegers);
    ShrinkIfSparse(column.fTexts);
    ShrinkIfSparse(column.fVariants);
  }
}

// Equal neighbours fail as well: 1, 2, 2 gives false. A table of no rows or one row gives true.
bool TTableRows::IsStrictlyAscending() const {
  for (size_t i = 1; i < fIDs.size(); ++i) {
    if (fIDs[i] <= fIDs[i - 1]) return false;
  }
  return true;
}

// Sorts positions instead of rows, then applies the one resulting order to each used column.
void TTableRows::SortByID() {
  std::vector<size_t> order(fIDs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return fIDs[a] < fIDs[b]; });
  // The comparison reads `fIDs`, so the IDs may be reordered only once the sort is done.
  Permute(fIDs, order);
  for (TColumn& column : fColumns) {
    // `order` has an entry per row, so permuting an unused container would read values it does not
    // have.
    if (!column.fIntegers.empty()) Permute(column.fIntegers, order);
    if (!column.fTexts.empty()) Permute(column.fTexts, order);
    if (!column.fVariants.empty()) Permute(column.fVariants, order);
  }
}

bool TTableRows::FieldEquals(size_t row, int field, std::string_view value) const {
  // The ID is not among the record class's fields, so it is handled before `field` is used as an
  // index.
  if (field == model::kRowIDField) {
    int64_t number;
    // `number` is read only after a successful parse; text that is no number matches no row.
    return base::ParseInt64(value, number) && number == fIDs[row];
  }
  const model::TSQLFieldInfo& info = fClass->Field(field);
  switch (info.Storage()) {
    case model::TFieldStorage::kInteger: {
      int64_t number;
      return base::ParseInt64(value, number) && number == Integer(row, field);
    }
    case model::TFieldStorage::kText:
      if (info.fKind == model::TSQLFieldKind::kBlob) return Text(row, field) == value;
      return base::EqualsIgnoreCase(Text(row, field), value);
    case model::TFieldStorage::kVariant: {
      const json::TValue* variant = Variant(row, field);
      // A null variant equals nothing, not even the empty text.
      if (variant == nullptr) return false;
      // A string is compared in place; other variants are first turned into text.
      if (variant->IsString()) return base::EqualsIgnoreCase(variant->AsString(), value);
      return base::EqualsIgnoreCase(model::VariantAsText(*variant), value);
    }
  }
  return false;
}

// A null variant gives the empty text here although FieldEquals matches it with nothing, so
// comparing this result cannot replace FieldEquals.
std::string TTableRows::FieldText(size_t row, int field) const {
  if (field == model::kRowIDField) return std::to_string(fIDs[row]);
  switch (fClass->Field(field).Storage()) {
    case model::TFieldStorage::kInteger:
      return std::to_string(Integer(row, field));
    case model::TFieldStorage::kText:
      return Text(row, field);
    case model::TFieldStorage::kVariant: {
      const json::TValue* variant = Variant(row, field);
      return variant == nullptr ? std::string() : model::VariantAsText(*variant);
    }
  }
  return std::string();
}

void TTableRows::AppendFieldJson(std::string& out, size_t row, int field) const {
  const model::TSQLFieldInfo& info = fClass->Field(field);
  const TColumn& column = Column(field);
  switch (info.Storage()) {
    case model::TFieldStorage::kInteger:
      json::AppendInteger(out, column.fIntegers[row]);
      break;
    case model::TFieldStorage::kText:
      if (info.fKind == model::TSQLFieldKind::kBlob) {
        model::AppendBlobJson(out, column.fTexts[row]);
      } else {
        out.push_back('"');
        json::AppendEscaped(out, column.fTexts[row]);
        out.push_back('"');
      }
      break;
    case model::TFieldStorage::kVariant:
      // A null variant is passed on as nullptr, and the writer puts out its JSON form.
      model::AppendVariantJson(out, column.fVariants[row].get());
      break;
  }
}

// With the ID selected, a row reads {"RowID":5,"Name":"Ann"}; without it, {"Name":"Ann"}. `first`
// decides whether a comma is due, and with nothing selected the result is {}.
void TTableRows::AppendRowJson(std::string& out, size_t row, const model::TColumnSelection& columns) const {
  out.push_back('{');
  bool first = true;
  if (columns.fWithID) {
    out += "\"RowID\":";
    json::AppendInteger(out, fIDs[row]);
    first = false;
  }
  for (int field : columns.fFields) {
    const std::string& prefix = fMemberPrefixes[static_cast<size_t>(field)];
    if (first) {
      out.append(prefix, 1);  // without the comma
      first = false;
    } else {
      out += prefix;
    }
    AppendFieldJson(out, row, field);
  }
  out.push_back('}');
}

void TTableRows::AppendSingleRowJson(std::string& out, size_t row, const model::TColumnSelection& columns) const {
  // A random row misses the cache once per column; asking for every column
  // first lets those misses overlap instead of following one another.
  size_t room = 24;  // braces, "RowID": and the ID
  for (int field : columns.fFields) {
    const TColumn& column = Column(field);
    room += fMemberPrefixes[static_cast<size_t>(field)].size();
    switch (fClass->Field(field).Storage()) {
      case model::TFieldStorage::kInteger:
        __builtin_prefetch(&column.fIntegers[row]);
        // The longest int64_t, -9223372036854775808, takes 20 characters. A lone field Age thus
        // asks for 24 + 7 + 20 = 51 bytes, 7 being its prefix.
        room += 20;
        break;
      case model::TFieldStorage::kText:
        // This fetches the string object; the characters of a long text lie elsewhere and are not
        // asked for.
        __builtin_prefetch(&column.fTexts[row]);
        room += 24;
        break;
      case model::TFieldStorage::kVariant:
        __builtin_prefetch(&column.fVariants[row]);
        room += 16;
        break;
    }
  }
  // The room is an estimate: longer texts or variants still come out whole, at the price of `out`
  // growing again.
  out.reserve(out.size() + room);
  AppendRowJson(out, row, columns);
}

}  // namespace store
