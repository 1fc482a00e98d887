// TTableRows: the rows of one table, kept column by column: one column of
// IDs and, per field, one column of values of the field's storage class
// (int64_t, std::string or a JSON value held only when not null), each a
// TColumnValues (blocks of rows, so a table of millions grows without a
// pause). A million rows of a small record class thus cost a few tens of
// bytes each, with no per-row allocation beyond long texts.
//
// Rows are addressed by position. TTableRows keeps no order by itself: the
// store keeps positions in ascending ID order. Not thread-safe: the owning
// store's table lock guards every access.
#ifndef VELMARIN_STORE_TABLE_ROWS_H_
#define VELMARIN_STORE_TABLE_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/column_selection.h"
#include "model/record.h"
#include "model/record_class.h"
#include "store/column_values.h"

namespace store {

class TTableRows {
 public:
  explicit TTableRows(const model::TSQLRecordClass& record_class);
  TTableRows(const TTableRows&) = delete;
  TTableRows& operator=(const TTableRows&) = delete;

  const model::TSQLRecordClass& RecordClass() const { return *fClass; }
  size_t Count() const { return fIDs.size(); }
  bool Empty() const { return fIDs.empty(); }
  int64_t ID(size_t row) const { return fIDs[row]; }
  const TColumnValues<int64_t>& IDs() const { return fIDs; }

  // Typed access; the field must have the matching storage class.
  int64_t Integer(size_t row, int field) const { return Column(field).fIntegers[row]; }
  const std::string& Text(size_t row, int field) const { return Column(field).fTexts[row]; }
  // nullptr for a null variant.
  const json::TValue* Variant(size_t row, int field) const { return Column(field).fVariants[row].get(); }
  // Empty BLOB (or empty text).
  bool IsEmptyText(size_t row, int field) const { return Text(row, field).empty(); }

  // The row as a record object, and back (the ID is not changed by Set).
  model::TSQLRecord Get(size_t row) const;
  void Set(size_t row, model::TSQLRecord&& record);
  // Sets one field from a JSON value by the input rules of its kind.
  void SetFieldFromJson(size_t row, int field, json::TValue&& value);
  void SetText(size_t row, int field, std::string bytes) { Column(field).fTexts[row] = std::move(bytes); }
  void SetInteger(size_t row, int field, int64_t value) { Column(field).fIntegers[row] = value; }
  std::string& MutableText(size_t row, int field) { return Column(field).fTexts[row]; }

  // Appends a row with ID `id` and every field empty (0, "", null).
  void AppendEmpty(int64_t id);
  void SetID(size_t row, int64_t id) { fIDs[row] = id; }
  // Inserts `record` (with its ID) at `row`.
  void Insert(size_t row, model::TSQLRecord&& record);
  void Erase(size_t row);
  // Removes the rows at the given positions (ascending, distinct).
  void EraseRows(std::span<const size_t> rows);
  void Clear();
  // A hint that `rows` rows are coming (the columns grow block by block,
  // so nothing needs reserving).
  void Reserve(size_t rows) { (void)rows; }
  void Swap(TTableRows& other);
  // Gives back the blocks no row uses.
  void Compact();

  // True when the IDs are strictly ascending.
  bool IsStrictlyAscending() const;
  // Reorders the rows by ascending ID (stable: equal IDs keep their order).
  void SortByID();

  // The WHERE "=" comparison of one field (or kRowIDField) of a row with a
  // value given as text: integer-like fields and the ID need a whole
  // decimal number; text and variants compare ignoring ASCII case; BLOBs
  // compare bytes.
  bool FieldEquals(size_t row, int field, std::string_view value) const;
  // The text form of a field (as FieldEquals and validators see it).
  std::string FieldText(size_t row, int field) const;

  // Appends the row as one JSON object with the selected columns, in the
  // JSON forms of the fields, without blanks.
  void AppendRowJson(std::string& out, size_t row, const model::TColumnSelection& columns) const;
  // The same for a row read alone (GET of one row): its values, one per
  // column and far apart, are fetched from memory together before the
  // writing, and `out` grows once.
  void AppendSingleRowJson(std::string& out, size_t row, const model::TColumnSelection& columns) const;
  // Appends only the value of one field, in its JSON form.
  void AppendFieldJson(std::string& out, size_t row, int field) const;

 private:
  struct TColumn {
    TColumnValues<int64_t> fIntegers;
    TColumnValues<std::string> fTexts;
    TColumnValues<std::unique_ptr<json::TValue>> fVariants;
  };
  void IndexColumns();
  TColumn& Column(int field) { return fColumns[static_cast<size_t>(field)]; }
  const TColumn& Column(int field) const { return fColumns[static_cast<size_t>(field)]; }

  const model::TSQLRecordClass* fClass;
  TColumnValues<int64_t> fIDs;
  std::vector<TColumn> fColumns;
  // The columns of each storage class, so appending a row is three tight
  // loops.
  std::vector<TColumnValues<int64_t>*> fIntegerColumns;
  std::vector<TColumnValues<std::string>*> fTextColumns;
  std::vector<TColumnValues<std::unique_ptr<json::TValue>>*> fVariantColumns;
  // ,"Name": for every field, so a row is written without formatting names.
  std::vector<std::string> fMemberPrefixes;
};

}  // namespace store

#endif  // VELMARIN_STORE_TABLE_ROWS_H_
