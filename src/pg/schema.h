// The tables of a model in a PostgreSQL schema, and the engine's own state
// beside them. EnsureSchema creates what is missing, in one transaction
// under the schema's advisory lock (two instances starting at once create
// it once), and refuses a schema that holds another version of the tables.
//
// Layout (every name lower-case and quoted; `user` is a reserved word):
//   one table per record class: "id" bigint PRIMARY KEY CHECK (id > 0), then
//   per field: text and BLOB bytea NOT NULL DEFAULT '' (the stores keep NUL
//   and lone surrogates, which text refuses); 32-bit integers integer; time
//   stamps and references bigint, NOT NULL DEFAULT 0 (references indexed,
//   no foreign key: dangling references and 0 are legal); a variant two
//   bytea columns, its compact JSON (NULL when null) and "<name>_text", the
//   text "=" compares. A unique text has a hash index on fold(column) and
//   no UNIQUE constraint: loaded files may hold equal values, uniqueness is
//   checked by the engine under the write lock, and a btree would refuse
//   values over 2,704 bytes.
//   fold(bytea): lower(encode(x,'escape') COLLATE "C"), ASCII letters only.
//   velmarin_version (the layout's version), velmarin_state (the internal
//   state counter, the transaction mark), velmarin_modified (a flag per
//   table), velmarin_marks (UNLOGGED: the LOCK marks, gone after a crash as
//   the memory marks are after a restart).
//
// Thread-safety: as the connection's.
#ifndef VELMARIN_PG_SCHEMA_H_
#define VELMARIN_PG_SCHEMA_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "model/data_model.h"
#include "model/field_info.h"
#include "pg/connection.h"

namespace pg {

inline constexpr int kSchemaVersion = 1;

// The column of `field`, quoted; a variant's text column with `text_column`.
std::string ColumnName(const model::TSQLFieldInfo& field, bool text_column = false);
// "schema"."table" of `record_class`.
std::string QualifiedTable(std::string_view schema, const model::TSQLRecordClass& record_class);
// The key of the schema's advisory lock (the write gate and the creation).
int64_t AdvisoryLockKey(std::string_view schema);

// Creates the schema's missing parts for `model`. Fails with libpq's reason,
// or, when the schema holds another version, with a message naming both.
base::TStatus EnsureSchema(TPgConnection& connection, std::string_view schema, const model::TSQLModel& model);

}  // namespace pg

#endif  // VELMARIN_PG_SCHEMA_H_
