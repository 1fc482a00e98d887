// TSQLRecordClass: the description of one record class (a table): its class
// name, the table name derived from it, its fields in field order (the
// ancestors' fields first), the unique, simple and BLOB fields, the
// validators attached to its fields and its table initialisation.
//
// Built once with the model (DataModel) and read-only afterwards: every
// const member is safe from any thread. Attaching filters and validators is
// part of building and happens before the model is shared.
#ifndef VELMARIN_MODEL_RECORD_CLASS_H_
#define VELMARIN_MODEL_RECORD_CLASS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/field_info.h"
#include "model/store_access.h"

namespace model {

class TSQLRecordClass;

// A record class's InitializeTable: called by CreateMissingTables when the
// table holds no row after loading; may add rows through `add`.
using TInitializeTable = void (*)(const TAddRecord& add, const TSQLRecordClass& record_class);

inline constexpr size_t kMaxFields = 64;

// The table name of a record class: a name longer than ten characters that
// starts with "TSQLRecord" (any case) loses those ten; else a name of at
// least five starting with "TSQL" loses four; else a leading 'T' goes.
std::string TableNameFromClassName(std::string_view class_name);

class TSQLRecordClass {
 public:
  // `ancestors` lists the base classes, nearest first ("TSQLAuthUser",
  // "TSQLRecord"). `fields` are in field order. Throws EModelException for a
  // field named ID or RowID or like a reserved word (from, where, group, in,
  // as), for two fields of one name, and for more than kMaxFields fields.
  TSQLRecordClass(std::string class_name, std::vector<std::string> ancestors, std::vector<TSQLFieldInfo> fields,
                  TInitializeTable initialize_table = nullptr);
  TSQLRecordClass(const TSQLRecordClass&) = delete;
  TSQLRecordClass& operator=(const TSQLRecordClass&) = delete;

  const std::string& ClassName() const { return fClassName; }
  const std::string& TableName() const { return fTableName; }
  const std::vector<std::string>& Ancestors() const { return fAncestors; }
  bool InheritsFrom(std::string_view class_name) const;

  int FieldCount() const { return static_cast<int>(fFields.size()); }
  const std::vector<TSQLFieldInfo>& Fields() const { return fFields; }
  const TSQLFieldInfo& Field(int index) const { return fFields[static_cast<size_t>(index)]; }
  // The field named `name` ignoring ASCII case, or kNoField.
  int FieldIndex(std::string_view name) const;
  // As FieldIndex, but "ID" and "RowID" (any case) give kRowIDField.
  int FieldIndexOrID(std::string_view name) const;

  // Field indexes in field order.
  const std::vector<int>& SimpleFields() const { return fSimpleFields; }
  const std::vector<int>& UniqueFields() const { return fUniqueFields; }
  const std::vector<int>& BlobFields() const { return fBlobFields; }
  std::vector<std::string> SimpleFieldNames() const;

  // Building only: appends to the field's filters / validators.
  void AddFilter(int field, std::shared_ptr<const TSynFilter> filter);
  void AddValidator(int field, std::shared_ptr<const TSynValidate> validator);

  // Runs the class's table initialisation (nothing for most classes).
  void InitializeTable(const TAddRecord& add) const;

 private:
  std::string fClassName;
  std::string fTableName;
  std::vector<std::string> fAncestors;
  std::vector<TSQLFieldInfo> fFields;
  std::vector<int> fSimpleFields;
  std::vector<int> fUniqueFields;
  std::vector<int> fBlobFields;
  TInitializeTable fInitializeTable;
};

}  // namespace model

#endif  // VELMARIN_MODEL_RECORD_CLASS_H_
