/*
 * Turns the query string of a table list request into a SELECT statement. The raw text is split
 * into pairs first and each value is decoded afterwards, so an encoded "&" or "=" inside a value
 * does not split it. Parsing and building are separate steps that meet in TTableListParameters.
 */
#include "resources/table_list_request.h"

#include <array>
#include <cstdint>

#include "base/text.h"
#include "http/url_decode.h"

namespace resources {

namespace {

// Calls `visit(name, raw value)` for every "name=value" pair, in order.
template <typename TVisit>
void ForEachParameter(std::string_view parameters, TVisit visit) {
  while (!parameters.empty()) {
    const size_t amp = parameters.find('&');
    std::string_view pair = parameters.substr(0, amp);
    parameters = amp == std::string_view::npos ? std::string_view() : parameters.substr(amp + 1);
    const size_t eq = pair.find('=');
    // A part without "=" is skipped, and only the first "=" splits: "a=1&b&c=x=y" visits a with
    // "1" and c with "x=y".
    if (eq == std::string_view::npos) continue;
    visit(pair.substr(0, eq), pair.substr(eq + 1));
  }
}

// Where texts that start with one of these words (and a blank) continue the
// statement after the table name instead of forming a WHERE clause.
constexpr std::array<std::string_view, 9> kClauseWords = {"ORDER BY", "GROUP BY", "LIMIT", "OFFSET", "LEFT",
                                                          "RIGHT",    "INNER",    "OUTER", "JOIN"};

bool StartsWithClause(std::string_view where) {
  for (std::string_view word : kClauseWords) {
    // The blank after the word is required, so "LIMIT 5" continues the statement while "LIMITED=1"
    // is a condition.
    if (where.size() > word.size() && base::StartsWithIgnoreCase(where, word) && where[word.size()] == ' ') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> FindUrlParameter(std::string_view parameters, std::string_view name) {
  std::optional<std::string> found;
  ForEachParameter(parameters, [&](std::string_view key, std::string_view value) {
    // The last of several equal names wins. "name=" gives an empty text, which differs from
    // nullopt for a name that is absent.
    if (base::EqualsIgnoreCase(key, name)) found = http::UrlDecode(value);
  });
  return found;
}

// Names are matched ignoring case and unknown ones are ignored; a repeated name overwrites the
// earlier value.
TTableListParameters ParseTableListParameters(std::string_view parameters) {
  TTableListParameters out;
  ForEachParameter(parameters, [&](std::string_view key, std::string_view value) {
    if (base::EqualsIgnoreCase(key, "select")) {
      out.fSelect = http::UrlDecode(value);
    } else if (base::EqualsIgnoreCase(key, "where")) {
      out.fWhere = http::UrlDecode(value);
    } else if (base::EqualsIgnoreCase(key, "sort")) {
      out.fSort = http::UrlDecode(value);
    } else if (base::EqualsIgnoreCase(key, "dir")) {
      out.fDir = http::UrlDecode(value);
    } else if (base::EqualsIgnoreCase(key, "startIndex")) {
      out.fStartIndex = base::LeadingInt64OrZero(http::UrlDecode(value));
    } else if (base::EqualsIgnoreCase(key, "results")) {
      out.fResults = base::LeadingInt64OrZero(http::UrlDecode(value));
    }
  });
  return out;
}

std::string BuildTableListStatement(const TTableListParameters& parameters, std::string_view table,
                                    const std::vector<std::string>& simple_fields) {
  std::string where = parameters.fWhere;
  // A text that already has its own ORDER BY keeps it, and then both sort and dir are ignored.
  if (!parameters.fSort.empty() && base::FindIgnoreCase(where, "ORDER BY") == std::string_view::npos) {
    where += " ORDER BY ";
    where += parameters.fSort;
    if (base::EqualsIgnoreCase(parameters.fDir, "DESC")) where += " DESC";
  }
  where = std::string(base::Trim(where));
  // With fResults at 0 no LIMIT is added, and the start index has no effect either. Otherwise 10
  // results from index 20 give "LIMIT 10 OFFSET 20".
  if (parameters.fResults != 0 && base::FindIgnoreCase(where, "LIMIT ") == std::string_view::npos) {
    where += " LIMIT " + std::to_string(parameters.fResults) + " OFFSET " + std::to_string(parameters.fStartIndex);
    where = std::string(base::Trim(where));
  }

  std::string statement = "SELECT ";
  // The star becomes the row ID and the simple fields, as in "RowID,Name,Age"; other selections
  // are used as given.
  if (base::Trim(parameters.fSelect) == "*") {
    statement += "RowID";
    for (const std::string& field : simple_fields) {
      statement += ',';
      statement += field;
    }
  } else {
    statement += parameters.fSelect;
  }
  statement += " FROM ";
  statement += table;
  if (!where.empty()) {
    // With only a sort given, `where` is "ORDER BY Name" by now and must follow the table name
    // directly. The trimming above matters here, since a leading blank would hide the clause word.
    statement += StartsWithClause(where) ? " " : " WHERE ";
    statement += where;
  }
  return statement;
}

}  // namespace resources
