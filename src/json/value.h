// JSON values as the service keeps them: null, boolean, integer, number with
// a fraction or exponent (kept with its text as written), string, object and
// array. Objects keep every member in input order, duplicates included, so
// that a reader can take the first match the way callers expect.
//
// A TValue is a plain value type: copying copies the whole tree. Not
// thread-safe for concurrent mutation; concurrent const reads are fine.
#ifndef VELMARIN_JSON_VALUE_H_
#define VELMARIN_JSON_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class TValue;
using TMember = std::pair<std::string, TValue>;
using TObject = std::vector<TMember>;
using TArray = std::vector<TValue>;

enum class TKind : uint8_t { kNull, kBool, kInteger, kFloat, kString, kObject, kArray };

// A number with a fraction or an exponent: its value and its text as written.
struct TFloat {
  double fValue = 0;
  std::string fText;
  bool operator==(const TFloat&) const = default;
};

class TValue {
 public:
  TValue() = default;  // null
  static TValue Null() { return TValue(); }
  static TValue Bool(bool b) { return TValue(TData(b)); }
  static TValue Integer(int64_t i) { return TValue(TData(i)); }
  static TValue Float(double value, std::string text) { return TValue(TData(TFloat{value, std::move(text)})); }
  static TValue String(std::string s) { return TValue(TData(std::move(s))); }
  static TValue Object(TObject members = {}) { return TValue(TData(std::move(members))); }
  static TValue Array(TArray items = {}) { return TValue(TData(std::move(items))); }

  TKind Kind() const { return static_cast<TKind>(fData.index()); }
  bool IsNull() const { return Kind() == TKind::kNull; }
  bool IsBool() const { return Kind() == TKind::kBool; }
  bool IsInteger() const { return Kind() == TKind::kInteger; }
  bool IsFloat() const { return Kind() == TKind::kFloat; }
  bool IsString() const { return Kind() == TKind::kString; }
  bool IsObject() const { return Kind() == TKind::kObject; }
  bool IsArray() const { return Kind() == TKind::kArray; }

  // Accessors: the caller checks the kind first; a wrong kind throws
  // std::bad_variant_access.
  bool AsBool() const { return std::get<bool>(fData); }
  int64_t AsInteger() const { return std::get<int64_t>(fData); }
  const TFloat& AsFloat() const { return std::get<TFloat>(fData); }
  const std::string& AsString() const { return std::get<std::string>(fData); }
  std::string& AsString() { return std::get<std::string>(fData); }
  const TObject& AsObject() const { return std::get<TObject>(fData); }
  TObject& AsObject() { return std::get<TObject>(fData); }
  const TArray& AsArray() const { return std::get<TArray>(fData); }
  TArray& AsArray() { return std::get<TArray>(fData); }

  // Make this an empty string, object or array in place and return it, so
  // that a reader can fill a value where it will stay.
  std::string& SetString() { return fData.emplace<std::string>(); }
  TObject& SetObject() { return fData.emplace<TObject>(); }
  TArray& SetArray() { return fData.emplace<TArray>(); }

  // First member named exactly `name` (case-sensitive), or nullptr.
  // Returns nullptr when this is not an object.
  const TValue* Find(std::string_view name) const;
  // First member whose name equals `name` ignoring ASCII case, or nullptr.
  const TValue* FindIgnoreCase(std::string_view name) const;

  bool operator==(const TValue&) const = default;

 private:
  using TData = std::variant<std::monostate, bool, int64_t, TFloat, std::string, TObject, TArray>;
  explicit TValue(TData data) : fData(std::move(data)) {}
  TData fData;
};

}  // namespace json

#endif  // VELMARIN_JSON_VALUE_H_
