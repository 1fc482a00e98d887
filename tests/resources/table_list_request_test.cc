/*
 * Checks how the query part of a list URL becomes a SELECT statement, and the URL decoding of its
 * values. Parameters are parsed first and the statement is then built from them with the table's
 * name and fields, so each expected text covers both steps. The statements are compared as text
 * and not run, which is why a where on Name passes although the field list has no such field.
 */
#include "resources/table_list_request.h"

#include <gtest/gtest.h>

#include "http/url_decode.h"

namespace resources {
namespace {

// select=* writes these in this order, with RowID put in front.
const std::vector<std::string> kQxvFields = {"Modified", "Created", "MetaData", "Ident", "Kind", "Parent"};

std::string Statement(std::string_view parameters) {
  return BuildTableListStatement(ParseTableListParameters(parameters), "QXV", kQxvFields);
}

TEST(TableListRequestTest, BuildsTheStatement) {
  // A repeated where takes its last value, results=5abc reads as 5, and results=x drops the paging
  // together with startIndex. A where that already holds order by or limit suppresses sort or
  // results, and one that starts with such a clause gets no WHERE. Limited=1 shows that only the
  // whole word counts.
  struct {
    const char* fParameters;
    const char* fStatement;
  } cases[] = {
      {"", "SELECT RowID FROM QXV"},
      {"select=*", "SELECT RowID,Modified,Created,MetaData,Ident,Kind,Parent FROM QXV"},
      {"SELECT=Ident,Kind&unknown=1", "SELECT Ident,Kind FROM QXV"},
      {"select=count(*)", "SELECT count(*) FROM QXV"},
      {"where=Name%3D%27todo%27", "SELECT RowID FROM QXV WHERE Name='todo'"},
      {"where=Kind=1+and+Ident='abc'", "SELECT RowID FROM QXV WHERE Kind=1 and Ident='abc'"},
      {"where=a&where=Kind%3D2", "SELECT RowID FROM QXV WHERE Kind=2"},
      {"sort=Ident", "SELECT RowID FROM QXV ORDER BY Ident"},
      {"sort=Ident,Kind&dir=desc", "SELECT RowID FROM QXV ORDER BY Ident,Kind DESC"},
      {"sort=Ident&dir=up", "SELECT RowID FROM QXV ORDER BY Ident"},
      {"where=Kind=1&sort=Ident", "SELECT RowID FROM QXV WHERE Kind=1 ORDER BY Ident"},
      {"where=Kind=1 order by Kind&sort=Ident", "SELECT RowID FROM QXV WHERE Kind=1 order by Kind"},
      {"results=10", "SELECT RowID FROM QXV LIMIT 10 OFFSET 0"},
      {"results=10&startIndex=20&where=Kind=1", "SELECT RowID FROM QXV WHERE Kind=1 LIMIT 10 OFFSET 20"},
      {"results=10&where=Kind=1 limit 3", "SELECT RowID FROM QXV WHERE Kind=1 limit 3"},
      {"results=x&startIndex=5", "SELECT RowID FROM QXV"},
      {"results=5abc", "SELECT RowID FROM QXV LIMIT 5 OFFSET 0"},
      {"where=++Kind=1++", "SELECT RowID FROM QXV WHERE Kind=1"},
      {"where=limit 1", "SELECT RowID FROM QXV limit 1"},
      {"where=ORDER BY Kind", "SELECT RowID FROM QXV ORDER BY Kind"},
      {"where=group by Kind", "SELECT RowID FROM QXV group by Kind"},
      {"where=Limited=1", "SELECT RowID FROM QXV WHERE Limited=1"},
      {"sort=Kind&dir=DESC&results=2&startIndex=1", "SELECT RowID FROM QXV ORDER BY Kind DESC LIMIT 2 OFFSET 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Statement(c.fParameters), c.fStatement) << c.fParameters;
}

TEST(TableListRequestTest, DecodesUrlValues) {
  EXPECT_EQ(http::UrlDecode("a%20b+c%2Bd%41"), "a b c+dA");
  // An escape without two hex digits stays as written.
  EXPECT_EQ(http::UrlDecode("100%"), "100%");
  EXPECT_EQ(http::UrlDecode("%4"), "%4");
  EXPECT_EQ(http::UrlDecode("%zz%e2%82%ac"), "%zz\xe2\x82\xac");

  // The name must match whole, so setname is passed over, and the last set wins.
  EXPECT_EQ(FindUrlParameter("setname=Kind&SET=%222%22&set=3", "set"), "3");
  // An empty value is found as empty, while a name without = counts as absent.
  EXPECT_EQ(FindUrlParameter("where=", "where"), "");
  EXPECT_EQ(FindUrlParameter("where", "where"), std::nullopt);
  EXPECT_EQ(FindUrlParameter("wherename=ID", "where"), std::nullopt);
}

}  // namespace
}  // namespace resources
