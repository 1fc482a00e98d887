/*
 * Converts records into binary parameters and result rows back into records, and builds the column
 * lists that go with them. On the way in, InsertStatement and CopyStatement name the columns in
 * the order in which BindRecord adds the values; on the way out, SelectList fixes the positions
 * ReadRecord walks. A variant takes two columns when written but one when read, so a change to
 * either order must be made on both of its sides.
 */
#include "pg/row_codec.h"

#include "json/reader.h"
#include "json/writer.h"
#include "model/field_codec.h"
#include "pg/schema.h"

namespace pg {

namespace {

uint64_t ReadBigEndian(std::string_view bytes) {
  uint64_t value = 0;
  // The cast to unsigned char matters: where char is signed, a byte such as 0xFF would widen to a
  // negative number and overwrite the higher bytes. The bytes 01 02 give 1 * 256 + 2 = 258.
  for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
  // Highest byte first: 258 in 4 bytes uses the shifts 24, 16, 8, 0 and gives 00 00 01 02.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

int64_t ReadInt8(std::string_view bytes) { return static_cast<int64_t>(ReadBigEndian(bytes)); }
// Cut to 32 bits before it becomes signed, so that FF FF FF FF reads as -1 and not as 4294967295.
int32_t ReadInt4(std::string_view bytes) { return static_cast<int32_t>(static_cast<uint32_t>(ReadBigEndian(bytes))); }

// The layout is PostgreSQL's binary array format: five 4-byte header words, then for each element
// its length and its 8 bytes. Two values make 20 + 2 * 12 = 44 bytes; an empty list is the header
// alone, with a length of 0.
std::string Int8Array(const std::vector<int64_t>& values) {
  constexpr uint32_t kInt8Oid = 20;
  std::string out;
  AppendBigEndian(out, 1, 4);  // dimensions
  AppendBigEndian(out, 0, 4);  // no NULL element
  AppendBigEndian(out, kInt8Oid, 4);
  AppendBigEndian(out, values.size(), 4);
  AppendBigEndian(out, 1, 4);  // lower bound
  for (int64_t value : values) {
    AppendBigEndian(out, 8, 4);
    AppendBigEndian(out, static_cast<uint64_t>(value), 8);
  }
  return out;
}

std::vector<int> AllFields(const model::TSQLRecordClass& record_class) {
  std::vector<int> fields;
  for (int field = 0; field < record_class.FieldCount(); ++field) fields.push_back(field);
  return fields;
}

// A variant's text column is left out, as its JSON alone restores the value. An empty `fields`
// selects just the ID.
std::string SelectList(const model::TSQLRecordClass& record_class, const std::vector<int>& fields) {
  std::string out = "\"id\"";
  for (int field : fields) out += ", " + ColumnName(record_class.Field(field));
  return out;
}

namespace {

// "id" and every column, in the order of BindRecord's parameters.
std::string ColumnList(const model::TSQLRecordClass& record_class) {
  std::string columns = "\"id\"";
  for (int field = 0; field < record_class.FieldCount(); ++field) {
    const model::TSQLFieldInfo& info = record_class.Field(field);
    columns += ", " + ColumnName(info);
    if (info.fKind == model::TSQLFieldKind::kVariant) columns += ", " + ColumnName(info, true);
  }
  return columns;
}

}  // namespace

std::string CopyStatement(std::string_view schema, const model::TSQLRecordClass& record_class) {
  return "COPY " + QualifiedTable(schema, record_class) + " (" + ColumnList(record_class) +
         ") FROM STDIN (FORMAT binary)";
}

// Columns and placeholders grow in one loop to stay in step: for a text field followed by a
// variant, the ID is $1, the text $2, the variant's JSON $3 and its text $4.
std::string InsertStatement(std::string_view schema, const model::TSQLRecordClass& record_class) {
  std::string columns = "\"id\"";
  std::string values = "$1";
  int next = 2;
  for (int field = 0; field < record_class.FieldCount(); ++field) {
    const model::TSQLFieldInfo& info = record_class.Field(field);
    columns += ", " + ColumnName(info);
    values += ", $" + std::to_string(next++);
    if (info.fKind == model::TSQLFieldKind::kVariant) {
      columns += ", " + ColumnName(info, true);
      values += ", $" + std::to_string(next++);
    }
  }
  return "INSERT INTO " + QualifiedTable(schema, record_class) + " (" + columns + ") VALUES (" + values + ")";
}

void BindField(TPgParams& params, const model::TSQLRecord& record, int field) {
  const model::TFieldValue& value = record.Value(field);
  switch (record.RecordClass().Field(field).fKind) {
    case model::TSQLFieldKind::kText:
    case model::TSQLFieldKind::kBlob:
      params.Bytes(value.fText);
      return;
    case model::TSQLFieldKind::kInteger:
      // The store keeps it wrapped to 32 bits already.
      params.Int4(static_cast<int32_t>(value.fInteger));
      return;
    case model::TSQLFieldKind::kModTime:
    case model::TSQLFieldKind::kCreateTime:
    case model::TSQLFieldKind::kReference:
      params.Int8(value.fInteger);
      return;
    case model::TSQLFieldKind::kVariant:
      // Two NULLs, one for each column; a single one would shift the parameters of the fields that
      // follow.
      if (value.fVariant.IsNull()) {
        params.Null();
        params.Null();
      } else {
        params.Bytes(json::ToJson(value.fVariant));
        // A string goes in without its JSON quotes, so that Condition can compare it with the
        // plain text of a request: "abc" is stored as "abc" in the JSON column and as abc here.
        params.Bytes(value.fVariant.IsString() ? value.fVariant.AsString() : model::VariantAsText(value.fVariant));
      }
      return;
  }
}

void BindRecord(TPgParams& params, const model::TSQLRecord& record) {
  params.Int8(record.ID());
  for (int field = 0; field < record.RecordClass().FieldCount(); ++field) BindField(params, record, field);
}

// `fields` must be the list the SELECT was built from, as values are found by position alone,
// starting at 1 after the ID.
model::TSQLRecord ReadRecord(const TPgResult& result, int row, const model::TSQLRecordClass& record_class,
                             const std::vector<int>& fields) {
  model::TSQLRecord record(record_class);
  record.SetID(ReadInt8(result.Value(row, 0)));
  int column = 1;
  for (int field : fields) {
    model::TFieldValue& value = record.Value(field);
    const std::string_view bytes = result.Value(row, column);
    const bool null = result.IsNull(row, column);
    ++column;
    switch (record_class.Field(field).fKind) {
      case model::TSQLFieldKind::kText:
      case model::TSQLFieldKind::kBlob:
        value.fText = std::string(bytes);
        break;
      case model::TSQLFieldKind::kInteger:
        value.fInteger = null ? 0 : ReadInt4(bytes);
        break;
      case model::TSQLFieldKind::kModTime:
      case model::TSQLFieldKind::kCreateTime:
      case model::TSQLFieldKind::kReference:
        value.fInteger = null ? 0 : ReadInt8(bytes);
        break;
      case model::TSQLFieldKind::kVariant:
        if (!null) {
          // The engine wrote it with the JSON writer: it reads back whole.
          if (std::optional<json::TValue> parsed = json::ParseValue(bytes)) value.fVariant = std::move(*parsed);
        }
        break;
    }
  }
  return record;
}

}  // namespace pg
