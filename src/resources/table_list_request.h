// Turns the query parameters of a table listing (GET /root/<Table>?...) into
// the one SELECT statement the table store evaluates, and decodes URL
// parameters for the other table requests (setname/set/..., where).
//
// Parameters are "name=value" pairs separated by "&"; names ignore ASCII
// case, values are URL-decoded (http/url_decode.h), unknown names
// are ignored and a repeated name keeps its last value.
//
// Pure functions, thread-safe; never throw.
#ifndef VELMARIN_RESOURCES_TABLE_LIST_REQUEST_H_
#define VELMARIN_RESOURCES_TABLE_LIST_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resources {

// The decoded value of the last parameter named `name` (ignoring case), or
// nullopt when none is present.
std::optional<std::string> FindUrlParameter(std::string_view parameters, std::string_view name);

struct TTableListParameters {
  std::string fSelect = "RowID";  // without parameters a list holds the IDs only
  std::string fWhere;
  std::string fSort;
  std::string fDir;
  int64_t fStartIndex = 0;
  int64_t fResults = 0;
};

// Reads select, where, sort, dir, startIndex and results from `parameters`
// (the text after "?"); an integer that cannot be read counts as 0.
TTableListParameters ParseTableListParameters(std::string_view parameters);

// The statement for `table` (the model's name) with `simple_fields` (the
// table's non-BLOB fields in field order, which "*" stands for together with
// the ID): sort becomes ORDER BY unless where has one, results and
// startIndex become LIMIT / OFFSET unless where has a LIMIT, and a where that
// begins with a clause keyword is appended without WHERE.
std::string BuildTableListStatement(const TTableListParameters& parameters, std::string_view table,
                                    const std::vector<std::string>& simple_fields);

}  // namespace resources

#endif  // VELMARIN_RESOURCES_TABLE_LIST_REQUEST_H_
