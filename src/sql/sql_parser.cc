/*
 * Turns the text of one SELECT statement into a TSqlStatement by recursive descent, with one
 * method per grammar rule. TParser pulls tokens from its lexer in a single forward pass, looking
 * at most one token ahead and never going back. A failed rule returns false or a null pointer, and
 * each caller passes that straight up, so the first mismatch ends the parse. The WHERE clause
 * becomes a tree: Or calls And, And calls Unary, and Unary goes back to Or for a parenthesis or
 * reads a comparison. ParseSqlStatement hands out the statement only when all of the text was
 * consumed.
 */
#include "sql/sql_parser.h"

#include <array>

#include "base/text.h"
#include "sql/sql_lexer.h"

namespace sql {

namespace {

// Words that end a list or start a clause, so never a field or table name.
constexpr std::array<std::string_view, 18> kKeywords = {"SELECT", "FROM",   "WHERE", "GROUP", "ORDER", "BY",
                                                        "LIMIT",  "OFFSET", "AND",   "OR",    "NOT",   "IN",
                                                        "IS",     "LIKE",   "AS",    "ASC",   "DESC",  "NULL"};

bool IsKeyword(std::string_view word) {
  for (std::string_view keyword : kKeywords) {
    if (base::EqualsIgnoreCase(word, keyword)) return true;
  }
  return false;
}

class TParser {
 public:
  explicit TParser(std::string_view text) : fLexer(text) {}

  // The clauses are optional but their order is fixed. In "FROM t LIMIT 5 WHERE a = 1" the WHERE
  // test has already passed when LIMIT is read, so WHERE is left over and fails the end check.
  bool Statement(TSqlStatement& out) {
    if (!fLexer.Next().IsWord("SELECT")) return false;
    if (!SelectList(out.fSelect)) return false;
    if (!fLexer.Next().IsWord("FROM")) return false;
    if (!Name(out.fTable)) return false;
    if (fLexer.Peek().IsWord("WHERE")) {
      fLexer.Next();
      out.fWhere = Or(0);
      if (!out.fWhere) return false;
    }
    if (fLexer.Peek().IsWord("GROUP")) {
      fLexer.Next();
      if (!fLexer.Next().IsWord("BY")) return false;
      do {
        std::string name;
        if (!Name(name)) return false;
        out.fGroupBy.push_back(std::move(name));
      } while (Accept(","));
    }
    if (fLexer.Peek().IsWord("ORDER")) {
      fLexer.Next();
      if (!fLexer.Next().IsWord("BY")) return false;
      do {
        TSqlOrderItem item;
        if (!Name(item.fName)) return false;
        if (fLexer.Peek().IsWord("ASC")) {
          fLexer.Next();
        } else if (fLexer.Peek().IsWord("DESC")) {
          fLexer.Next();
          item.fDescending = true;
        }
        out.fOrderBy.push_back(std::move(item));
      } while (Accept(","));
    }
    if (fLexer.Peek().IsWord("LIMIT")) {
      fLexer.Next();
      if (!Number(out.fLimit)) return false;
    }
    if (fLexer.Peek().IsWord("OFFSET")) {
      fLexer.Next();
      if (!Number(out.fOffset)) return false;
    }
    // The result is ignored because the semicolon is optional. Only one is taken: a second one, or
    // any other leftover, is not kEnd and rejects the statement.
    Accept(";");
    return fLexer.Next().fKind == TSqlToken::TKind::kEnd;
  }

 private:
  bool Accept(std::string_view symbol) {
    if (!fLexer.Peek().IsSymbol(symbol)) return false;
    fLexer.Next();
    return true;
  }

  // Copies the name, so the statement holds no view into the text. `out` stays untouched on
  // failure, though the token is consumed either way.
  bool Name(std::string& out) {
    TSqlToken token = fLexer.Next();
    if (token.fKind != TSqlToken::TKind::kWord || IsKeyword(token.fText)) return false;
    out = std::string(token.fText);
    return true;
  }

  bool Number(int64_t& out) {
    TSqlToken token = fLexer.Next();
    return token.fKind == TSqlToken::TKind::kNumber && base::ParseInt64(token.fText, out);
  }

  bool SelectList(std::vector<TSqlSelectItem>& items) {
    // A comma demands another item: in "SELECT a, FROM t" the next item would be FROM, which Name
    // refuses as a keyword.
    do {
      TSqlSelectItem item;
      if (!SelectItem(item)) return false;
      if (fLexer.Peek().IsWord("AS")) {
        fLexer.Next();
        if (!Name(item.fAlias)) return false;
      }
      items.push_back(std::move(item));
    } while (Accept(","));
    return true;
  }

  bool SelectItem(TSqlSelectItem& item) {
    if (Accept("*")) {
      item.fStar = true;
      return true;
    }
    // The peeked token stays usable after the lexer moves on, since its text is a view into the
    // statement and not into the lexer.
    TSqlToken token = fLexer.Peek();
    if (token.fKind != TSqlToken::TKind::kWord) return false;
    TSqlFunction function = TSqlFunction::kNone;
    if (token.IsWord("COUNT")) function = TSqlFunction::kCount;
    if (token.IsWord("MAX")) function = TSqlFunction::kMax;
    if (token.IsWord("DISTINCT")) function = TSqlFunction::kDistinct;
    if (function != TSqlFunction::kNone) {
      // The word has to be consumed before the parenthesis can be seen, as the lexer looks only
      // one token ahead. From here on the name must come from `token`, not from Name.
      fLexer.Next();
      if (!Accept("(")) {  // a field that happens to be called so
        if (IsKeyword(token.fText)) return false;
        item.fName = std::string(token.fText);
        return true;
      }
      item.fFunction = function;
      // COUNT takes nothing but "*", so COUNT(name) is refused; MAX and DISTINCT need exactly one
      // name.
      if (function == TSqlFunction::kCount) {
        if (!Accept("*")) return false;
        item.fStar = true;
      } else if (!Name(item.fName)) {
        return false;
      }
      return Accept(")");
    }
    return Name(item.fName);
  }

  // Both pass `depth` on unchanged. Chains of AND or OR grow in a loop, not by recursion, so their
  // length does not count towards the depth limit.
  std::unique_ptr<TSqlCondition> Or(size_t depth) { return Joined(depth, "OR", TSqlCondition::TKind::kOr); }
  std::unique_ptr<TSqlCondition> And(size_t depth) { return Joined(depth, "AND", TSqlCondition::TKind::kAnd); }

  // OR of ANDs, AND of unary conditions: AND binds tighter, as in SQL.
  std::unique_ptr<TSqlCondition> Joined(size_t depth, std::string_view joiner, TSqlCondition::TKind kind) {
    auto part = [&]() { return kind == TSqlCondition::TKind::kOr ? And(depth) : Unary(depth); };
    std::unique_ptr<TSqlCondition> first = part();
    // A lone part is returned without a wrapper, so "a = 1" yields a bare comparison node, the
    // only WHERE shape the planner answers. "a = 1 OR b = 2 AND c = 3" yields an OR of two
    // children, the second an AND of two.
    if (!first || !fLexer.Peek().IsWord(joiner)) return first;
    auto joined = std::make_unique<TSqlCondition>();
    joined->fKind = kind;
    joined->fChildren.push_back(std::move(first));
    while (fLexer.Peek().IsWord(joiner)) {
      fLexer.Next();
      std::unique_ptr<TSqlCondition> next = part();
      if (!next) return nullptr;
      joined->fChildren.push_back(std::move(next));
    }
    return joined;
  }

  std::unique_ptr<TSqlCondition> Unary(size_t depth) {
    // Every NOT and every parenthesis adds one level. With a limit of 64, a comparison inside 63
    // parentheses is read at depth 63 and accepted; one more pair reaches depth 64 and fails.
    if (depth >= kMaxSqlConditionDepth) return nullptr;
    if (fLexer.Peek().IsWord("NOT")) {
      fLexer.Next();
      // NOT takes just the next unary condition, so "NOT a = 1 AND b = 2" negates only the first
      // comparison.
      std::unique_ptr<TSqlCondition> inner = Unary(depth + 1);
      if (!inner) return nullptr;
      auto negated = std::make_unique<TSqlCondition>();
      negated->fKind = TSqlCondition::TKind::kNot;
      negated->fChildren.push_back(std::move(inner));
      return negated;
    }
    if (Accept("(")) {
      std::unique_ptr<TSqlCondition> inner = Or(depth + 1);
      if (!inner || !Accept(")")) return nullptr;
      // Parentheses leave no node of their own: "(a = 1)" gives the same tree as "a = 1".
      return inner;
    }
    auto leaf = std::make_unique<TSqlCondition>();
    if (!Comparison(leaf->fComparison)) return nullptr;
    return leaf;
  }

  bool Comparison(TSqlComparison& out) {
    if (!Name(out.fName)) return false;
    TSqlToken op = fLexer.Next();
    if (op.fKind == TSqlToken::TKind::kSymbol) {
      if (op.fText == "=")
        out.fOperator = TSqlOperator::kEqual;
      else if (op.fText == "<>")
        out.fOperator = TSqlOperator::kNotEqual;
      else if (op.fText == "<")
        out.fOperator = TSqlOperator::kLess;
      else if (op.fText == "<=")
        out.fOperator = TSqlOperator::kLessOrEqual;
      else if (op.fText == ">")
        out.fOperator = TSqlOperator::kGreater;
      else if (op.fText == ">=")
        out.fOperator = TSqlOperator::kGreaterOrEqual;
      else
        return false;
      return OneValue(out);
    }
    if (op.IsWord("LIKE")) {
      out.fOperator = TSqlOperator::kLike;
      return OneValue(out);
    }
    if (op.IsWord("IS")) {
      out.fOperator = TSqlOperator::kIsNull;
      if (fLexer.Peek().IsWord("NOT")) {
        fLexer.Next();
        out.fOperator = TSqlOperator::kIsNotNull;
      }
      // NULL is read as a plain word here, not through ReadValue, so fValues stays empty for IS
      // NULL and IS NOT NULL.
      return fLexer.Next().IsWord("NULL");
    }
    // Values keep their written order, duplicates included; the planner drops repeats.
    if (op.IsWord("IN")) {
      out.fOperator = TSqlOperator::kIn;
      if (!Accept("(")) return false;
      do {
        if (!OneValue(out)) return false;
      } while (Accept(","));
      return Accept(")");
    }
    // "a NOT LIKE x" and "a NOT IN (1)" end here, because NOT is accepted only in front of a
    // condition.
    return false;
  }

  bool OneValue(TSqlComparison& out) {
    TSqlValue value;
    if (!fLexer.ReadValue(value)) return false;
    out.fValues.push_back(std::move(value));
    return true;
  }

  TSqlLexer fLexer;
};

}  // namespace

std::optional<TSqlStatement> ParseSqlStatement(std::string_view text) {
  TSqlStatement statement;
  TParser parser(text);
  if (!parser.Statement(statement)) return std::nullopt;
  return statement;
}

}  // namespace sql
