// The data model: TSQLModel (the root URI and the record classes in table
// order) and DataModel, which builds the service's model of five tables:
//   0 TSQLAuthGroup  AuthGroup   Ident*, SessionTimeout, AccessRights
//   1 TSQLUser       User        LogonName*, DisplayName, PasswordHashHexa,
//                                GroupRights -> AuthGroup, Data (BLOB), MetaData
//   2 TSQLQXVKind    QXVKind     Modified, Created, MetaData, Name*
//   3 TSQLQXV        QXV         Modified, Created, MetaData, Ident,
//                                Kind -> QXVKind, Parent -> QXV
//   4 TSQLQXVServer  QXVServer   Modified, Created, MetaData, FileName, QXV -> QXV
// (* unique). The index orders the data file and the stores.
//
// A model is built once at start and read-only afterwards: safe to read
// from any thread. The caller owns it (the server keeps it).
#ifndef VELMARIN_MODEL_DATA_MODEL_H_
#define VELMARIN_MODEL_DATA_MODEL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/record_class.h"

namespace model {

// A reference field: the table holding it and the field's index there.
struct TFieldRef {
  int fTable = 0;
  int fField = 0;
};

class TSQLModel {
 public:
  TSQLModel(std::string root, std::vector<std::unique_ptr<TSQLRecordClass>> tables);
  TSQLModel(const TSQLModel&) = delete;
  TSQLModel& operator=(const TSQLModel&) = delete;

  const std::string& Root() const { return fRoot; }
  int TableCount() const { return static_cast<int>(fTables.size()); }
  const TSQLRecordClass& Table(int index) const { return *fTables[static_cast<size_t>(index)]; }
  TSQLRecordClass& Table(int index) { return *fTables[static_cast<size_t>(index)]; }
  // The table named `name` ignoring ASCII case, or -1.
  int TableIndex(std::string_view name) const;
  // The table of the class named `class_name` ignoring case, or -1.
  int TableIndexOfClass(std::string_view class_name) const;
  std::vector<std::string> TableNames() const;
  // Every reference field of the model that points into table `index`, in
  // model order, then field order.
  std::vector<TFieldRef> ReferencesTo(int index) const;

 private:
  std::string fRoot;
  std::vector<std::unique_ptr<TSQLRecordClass>> fTables;
};

// Builds the service's model for `root_uri` ("root") with its validators.
std::unique_ptr<TSQLModel> DataModel(std::string_view root_uri);

// TSQLQXVKind.InitializeTable: adds the default rows "PostIt" and "Todo"
// through the server's own Add (which stamps Created and Modified).
void InitializeQXVKindTable(const TAddRecord& add, const TSQLRecordClass& record_class);

}  // namespace model

#endif  // VELMARIN_MODEL_DATA_MODEL_H_
