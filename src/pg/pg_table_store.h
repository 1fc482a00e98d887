// TPgTableStore: the store of one table in PostgreSQL (pg_server.h). Every
// operation follows the memory store's (store/rest_storage_in_memory.h)
// step by step: the same input rules, the same refusals, the same next ID
// (the highest ID plus one, under the write lock), the same uniqueness
// check (ASCII case folded, through the hash index), the same count of the
// internal state. Statements are constants of the table; values travel as
// binary parameters only. A database failure raises EPgError.
//
// Thread-safety: as TPgServer's.
#ifndef VELMARIN_PG_PG_TABLE_STORE_H_
#define VELMARIN_PG_PG_TABLE_STORE_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/column_selection.h"
#include "model/record.h"
#include "pg/pg_server.h"
#include "store/table_store.h"

namespace pg {

class TPgTableStore final : public store::TTableStore {
 public:
  // `index`: the table's place in the model.
  TPgTableStore(TPgServer& server, const model::TSQLRecordClass& record_class, int index);

  const model::TSQLRecordClass& RecordClass() const override { return fClass; }
  int64_t EngineAdd(std::string_view json) override;
  int64_t EngineAdd(json::TValue&& object) override;
  std::optional<std::string> EngineRetrieve(int64_t id) const override;
  bool EngineUpdate(int64_t id, std::string_view json) override;
  bool EngineUpdate(int64_t id, json::TValue&& object) override;
  bool EngineDelete(int64_t id) override;
  bool EngineDeleteWhere(std::span<const int64_t> ids) override;
  bool EngineUpdateField(std::string_view set_field, std::string_view set_value, std::string_view where_field,
                         std::string_view where_value) override;
  std::optional<std::string> EngineRetrieveBlob(int64_t id, std::string_view blob_field) const override;
  bool EngineUpdateBlob(int64_t id, std::string_view blob_field, std::string_view bytes) override;
  store::TRowLockResult RetrieveAndLockRow(int64_t id, std::string& row) override;
  bool UnlockRow(int64_t id) override;
  std::string List(std::string_view sql, const sql::TSqlStatement& statement) const override;
  std::optional<std::vector<int64_t>> SelectIDs(std::string_view sql) const override;
  size_t Count() const override;
  bool Modified() const override;

  // The lower-case table name, the key of its flag and marks.
  const std::string& LowerName() const { return fName; }
  // The highest ID as the write transaction `serial` found it, under the
  // write lock.
  void KnowLastID(uint64_t serial, int64_t last) {
    fLastSerial = serial;
    fLast = last;
  }
  // Prepares on the writer, outside a transaction, the statements every
  // write of the table sends (the server parses and plans them once).
  void PrepareWrites(TPgConnection& writer) const {
    (void)writer.Prepare(fInsert.c_str());
    (void)writer.Prepare(fUpdateAll.c_str());
  }
  // The first ID whose `field` equals `value` as WHERE "=" compares, or 0.
  int64_t FindFirstID(int field, std::string_view value) const;

 private:
  int64_t AddOne(model::TSQLRecord record, bool force_id);
  // The row with `id` and every field, on `connection`; with `simple`
  // only the fields a row's reply shows (no BLOB travels for a GET).
  std::optional<model::TSQLRecord> ReadRow(TPgConnection& connection, int64_t id, bool simple = false) const;
  // The first unique text field of `record` held by a row other than
  // `except_id`, or kNoField; `holder` receives that row's ID. Every field
  // in one round trip.
  int FindDuplicate(const model::TSQLRecord& record, int64_t except_id, int64_t& holder) const;
  // Its queries (one per unique text field) and how their results answer.
  std::vector<TPgOwnedStatement> DuplicateQueries(const model::TSQLRecord& record, int64_t except_id) const;
  int FirstDuplicate(std::span<const TPgResult> results, int64_t& holder) const;
  // Reads in the write, in one round trip (TPgServer::RunWrite).
  std::vector<TPgResult> Run(const std::vector<TPgOwnedStatement>& statements) const;
  std::string Describe(int64_t id) const;
  // The highest ID, under the write lock: asked once per write transaction
  // and then kept, as no other instance writes while it is open.
  int64_t LastID(TPgConnection& connection);
  void Changed() { fServer.NoteModified(fIndex); }

  TPgServer& fServer;
  const model::TSQLRecordClass& fClass;
  const std::string fName;    // lower-case table name, the key of the flags and marks
  const std::string fTable;   // "schema"."table"
  std::vector<int> fUniques;  // unique text fields
  model::TColumnSelection fSimpleColumns;
  const std::string fSelectAll;     // SELECT of every field by ID
  const std::string fSelectSimple;  // SELECT of the simple fields by ID
  const std::string fInsert;
  const std::string fUpdateAll;
  const int fIndex;
  uint64_t fLastSerial = 0;  // the write transaction fLast holds for (0: none)
  int64_t fLast = 0;
};

}  // namespace pg

#endif  // VELMARIN_PG_PG_TABLE_STORE_H_
