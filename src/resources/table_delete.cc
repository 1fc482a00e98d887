/*
 * Removes rows first and clears the references to them afterwards, so a delete the store refuses
 * leaves the other tables untouched. The model supplies the list of fields to clear.
 */
#include "resources/table_delete.h"

#include <string>

#include "diagnostics/log_interface.h"

namespace resources {

void ResetReferencesTo(store::TStoreServer& server, int table, int64_t id) {
  const model::TSQLModel& model = server.Model();
  const std::string id_text = std::to_string(id);
  for (const model::TFieldRef& ref : model.ReferencesTo(table)) {
    const model::TSQLRecordClass& record_class = model.Table(ref.fTable);
    const std::string& field = record_class.Field(ref.fField).fName;
    // Sets the field to "0" in the rows where it equals the ID, both given as decimal text. A
    // false result is only logged, so the remaining fields are still handled.
    if (!server.Store(ref.fTable).EngineUpdateField(field, "0", field, id_text)) {
      diagnostics::LogFormat(diagnostics::TLogLevel::sllWarning,
                             "AfterDeleteForceCoherency() failed to handle field %.%",
                             {record_class.ClassName(), field});
    }
  }
}

bool DeleteWithReferences(store::TStoreServer& server, int table, int64_t id) {
  if (!server.Store(table).EngineDelete(id)) return false;
  ResetReferencesTo(server, table, id);
  return true;
}

bool DeleteWhereWithReferences(store::TStoreServer& server, int table, std::span<const int64_t> ids) {
  if (!server.Store(table).EngineDeleteWhere(ids)) return false;
  // Starts only once the whole set is removed.
  for (int64_t id : ids) ResetReferencesTo(server, table, id);
  return true;
}

}  // namespace resources
