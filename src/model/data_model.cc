/*
 * Builds the schema of the service: five tables with their fields, filters and validators, and the
 * model that answers look-ups over them. DataModel has Describe turn each field list into a record
 * class, hands the classes to a TSQLModel that owns them, then adds further validators with
 * Attach, which finds its table through that finished model. Tables are identified by their
 * position in the model's list, while reference fields hold a table name that ReferencesTo
 * compares on demand.
 */
#include "model/data_model.h"

#include "base/text.h"
#include "model/record.h"
#include "model/validators.h"

namespace model {
namespace {

// `unique` is what later makes Describe add a filter and a validator to the field. A caller that
// needs it without a width passes 0, the default, as the Name of TSQLQXVKind does.
TSQLFieldInfo Text(std::string name, int width = 0, bool unique = false) {
  TSQLFieldInfo info;
  info.fName = std::move(name);
  info.fKind = TSQLFieldKind::kText;
  info.fWidth = width;
  info.fUnique = unique;
  return info;
}

TSQLFieldInfo Of(std::string name, TSQLFieldKind kind) {
  TSQLFieldInfo info;
  info.fName = std::move(name);
  info.fKind = kind;
  return info;
}

// The target is kept as a name and not looked up here, so a field may point to a table described
// later or to its own, as Parent of TSQLQXV does.
TSQLFieldInfo Reference(std::string name, std::string table) {
  TSQLFieldInfo info = Of(std::move(name), TSQLFieldKind::kReference);
  info.fReferenceTable = std::move(table);
  return info;
}

// The fields TSQLRecordWithModTimeAndMetaData gives its descendants.
std::vector<TSQLFieldInfo> WithModTimeAndMetaData(std::vector<TSQLFieldInfo> own) {
  // The shared fields come first, so a class's own fields start at position 3 of the list.
  std::vector<TSQLFieldInfo> fields = {Of("Modified", TSQLFieldKind::kModTime),
                                       Of("Created", TSQLFieldKind::kCreateTime),
                                       Of("MetaData", TSQLFieldKind::kVariant)};
  for (TSQLFieldInfo& field : own) fields.push_back(std::move(field));
  return fields;
}

// Describing a class attaches the trim filter and the uniqueness validator
// to each of its unique text fields.
std::unique_ptr<TSQLRecordClass> Describe(std::string class_name, std::vector<std::string> ancestors,
                                          std::vector<TSQLFieldInfo> fields,
                                          TInitializeTable initialize_table = nullptr) {
  auto record_class = std::make_unique<TSQLRecordClass>(std::move(class_name), std::move(ancestors), std::move(fields),
                                                        initialize_table);
  for (int field : record_class->UniqueFields()) {
    if (record_class->Field(field).fKind != TSQLFieldKind::kText) continue;
    record_class->AddFilter(field, std::make_shared<TFilterTrim>());
    record_class->AddValidator(field, std::make_shared<TValidateUniqueField>());
  }
  return record_class;
}

// Both names must exist in the model: TableIndex gives -1 for an unknown table, and its result
// goes straight to Table.
void Attach(TSQLModel& model, std::string_view table, std::string_view field,
            std::shared_ptr<const TSynValidate> validator) {
  TSQLRecordClass& record_class = model.Table(model.TableIndex(table));
  record_class.AddValidator(record_class.FieldIndex(field), std::move(validator));
}

}  // namespace

// The order of `tables` fixes each table's index for the life of the list: from DataModel,
// AuthGroup is 0 and QXVServer is 4.
TSQLModel::TSQLModel(std::string root, std::vector<std::unique_ptr<TSQLRecordClass>> tables)
    : fRoot(std::move(root)), fTables(std::move(tables)) {}

// Scans in index order ignoring case; -1 means no table has the name.
int TSQLModel::TableIndex(std::string_view name) const {
  for (size_t i = 0; i < fTables.size(); ++i) {
    if (base::EqualsIgnoreCase(fTables[i]->TableName(), name)) return static_cast<int>(i);
  }
  return -1;
}

// Matches the full class name, so "TSQLUser" is found here where TableIndex expects "User".
int TSQLModel::TableIndexOfClass(std::string_view class_name) const {
  for (size_t i = 0; i < fTables.size(); ++i) {
    if (base::EqualsIgnoreCase(fTables[i]->ClassName(), class_name)) return static_cast<int>(i);
  }
  return -1;
}

// Names come in index order, so entry i names table i.
std::vector<std::string> TSQLModel::TableNames() const {
  std::vector<std::string> names;
  for (const auto& table : fTables) names.push_back(table->TableName());
  return names;
}

// Checks every field of every table, the target's own included. For QXV the result is its own
// Parent, then the QXV field of QXVServer.
std::vector<TFieldRef> TSQLModel::ReferencesTo(int index) const {
  std::vector<TFieldRef> refs;
  const std::string& target = Table(index).TableName();
  for (int table = 0; table < TableCount(); ++table) {
    const TSQLRecordClass& record_class = Table(table);
    for (int field = 0; field < record_class.FieldCount(); ++field) {
      const TSQLFieldInfo& info = record_class.Field(field);
      if (info.fKind == TSQLFieldKind::kReference && base::EqualsIgnoreCase(info.fReferenceTable, target)) {
        refs.push_back(TFieldRef{table, field});
      }
    }
  }
  return refs;
}

void InitializeQXVKindTable(const TAddRecord& add, const TSQLRecordClass& record_class) {
  // The base initialisation only declares indexes, which the in-memory
  // store builds by itself.
  TSQLRecord kind(record_class);
  const int name = record_class.FieldIndex("Name");
  kind.Value(name).fText = "PostIt";
  add(kind);
  // The same record serves both rows with only Name overwritten, so `add` must be done with the
  // first row's content when it returns.
  kind.Value(name).fText = "Todo";
  add(kind);
}

std::unique_ptr<TSQLModel> DataModel(std::string_view root_uri) {
  const std::vector<std::string> record = {"TSQLRecord"};
  const std::vector<std::string> with_meta = {"TSQLRecordWithModTimeAndMetaData", "TSQLRecord"};
  std::vector<std::unique_ptr<TSQLRecordClass>> tables;
  tables.push_back(
      Describe("TSQLAuthGroup", record,
               {Text("Ident", 50, true), Of("SessionTimeout", TSQLFieldKind::kInteger), Text("AccessRights", 1600)}));
  // This class lists its own MetaData and skips WithModTimeAndMetaData, so it has no Modified or
  // Created field.
  tables.push_back(Describe("TSQLUser", {"TSQLAuthUser", "TSQLRecord"},
                            {Text("LogonName", 20, true), Text("DisplayName", 50), Text("PasswordHashHexa", 64),
                             Reference("GroupRights", "AuthGroup"), Of("Data", TSQLFieldKind::kBlob),
                             Of("MetaData", TSQLFieldKind::kVariant)}));
  tables.push_back(
      Describe("TSQLQXVKind", with_meta, WithModTimeAndMetaData({Text("Name", 0, true)}), &InitializeQXVKindTable));
  tables.push_back(
      Describe("TSQLQXV", with_meta,
               WithModTimeAndMetaData({Text("Ident"), Reference("Kind", "QXVKind"), Reference("Parent", "QXV")})));
  tables.push_back(
      Describe("TSQLQXVServer", with_meta, WithModTimeAndMetaData({Text("FileName"), Reference("QXV", "QXV")})));
  auto model = std::make_unique<TSQLModel>(std::string(root_uri), std::move(tables));
  // Name is unique, so this joins the trim filter and uniqueness validator from Describe; Ident
  // and FileName are not, and get only the validators attached here.
  Attach(*model, "QXVKind", "Name", std::make_shared<TValidateText>("{MinLength:3}"));
  Attach(*model, "QXV", "Ident", std::make_shared<TValidateText>("{MinLength:3}"));
  Attach(*model, "QXVServer", "FileName", std::make_shared<TValidateNonVoidText>());
  Attach(*model, "QXVServer", "FileName", std::make_shared<TValidateText>("{MaxPunctCount:0}"));
  return model;
}

}  // namespace model
