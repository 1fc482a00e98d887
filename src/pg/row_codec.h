// How a row of a record class travels to and from PostgreSQL: the column
// lists of the schema (schema.h), each value as a binary parameter of the
// column's own type, and binary results read back into record objects, so
// that the memory store's row writer renders them byte for byte as it
// renders its own rows.
//   ID, time stamps, references  int8     32-bit integers  int4
//   text, BLOB                   bytea    variant          its compact JSON
//                                         and its "=" text, bytea (NULL for null)
// Pure functions; thread-safe.
#ifndef VELMARIN_PG_ROW_CODEC_H_
#define VELMARIN_PG_ROW_CODEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "model/record_class.h"
#include "pg/connection.h"

namespace pg {

// "id", then the column of each of `fields` (a variant's JSON column).
std::string SelectList(const model::TSQLRecordClass& record_class, const std::vector<int>& fields);
// Every field of the class, in field order.
std::vector<int> AllFields(const model::TSQLRecordClass& record_class);

// INSERT INTO <table> ("id", every column) VALUES ($1, ...).
std::string InsertStatement(std::string_view schema, const model::TSQLRecordClass& record_class);
// COPY <table> (the columns of InsertStatement) FROM STDIN in the binary
// format, whose tuples hold BindRecord's parameters.
std::string CopyStatement(std::string_view schema, const model::TSQLRecordClass& record_class);
// The parameters of InsertStatement for `record`.
void BindRecord(TPgParams& params, const model::TSQLRecord& record);
// The parameters of one field's columns (two for a variant).
void BindField(TPgParams& params, const model::TSQLRecord& record, int field);

// Row `row` of a binary result whose columns are SelectList(`fields`): a
// record with those fields set and the others empty.
model::TSQLRecord ReadRecord(const TPgResult& result, int row, const model::TSQLRecordClass& record_class,
                             const std::vector<int>& fields);

// A binary int8 or int4 column value.
int64_t ReadInt8(std::string_view bytes);
int32_t ReadInt4(std::string_view bytes);
// A binary one-dimensional int8[] parameter.
std::string Int8Array(const std::vector<int64_t>& values);

}  // namespace pg

#endif  // VELMARIN_PG_ROW_CODEC_H_
