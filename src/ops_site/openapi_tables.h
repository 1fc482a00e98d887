// The table resources in the OpenAPI document: for one table of the model,
// its row schema (what replies hold), its write schema (what the service
// accepts: any member value, ignored unknown members, the declared field
// rules as descriptions only, since REST writes do not run them), and its
// paths: the list with the query parameters and the SQL subset, the
// add, the field update, the delete by WHERE, the row, its BLOB fields and
// the object form of Batch.
//
// Pure functions; thread-safe.
#ifndef VELMARIN_OPS_SITE_OPENAPI_TABLES_H_
#define VELMARIN_OPS_SITE_OPENAPI_TABLES_H_

#include <string>
#include <string_view>

#include "model/record_class.h"
#include "ops_site/openapi_json.h"

namespace ops_site::openapi {

// What the store answers of a SELECT, said once for the list and /root.
extern const std::string_view kSqlSubset;

// Adds the components "<Table>" (a row as replies write it), "<Table>Write"
// (a body that POST and PUT accept) and "<Table>List".
void AddTableSchemas(TValue& schemas, const model::TSQLRecordClass& table);

// Adds the table's paths under /<root>/<Table>; `batch` adds
// /<root>/<Table>/Batch (when the Batch service is registered).
void AddTablePaths(TValue& paths, const std::string& root, const model::TSQLRecordClass& table, bool batch);

}  // namespace ops_site::openapi

#endif  // VELMARIN_OPS_SITE_OPENAPI_TABLES_H_
