// The description of one field of a record class: its name, its kind (which
// fixes how it is stored, read from JSON and written to JSON), whether the
// store keeps it unique, and the filters and validators declared on it.
//
// Built once with the model and never changed afterwards; read from any
// thread without a lock.
#ifndef VELMARIN_MODEL_FIELD_INFO_H_
#define VELMARIN_MODEL_FIELD_INFO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace model {

class TSynFilter;
class TSynValidate;

enum class TSQLFieldKind : uint8_t {
  kText,        // UTF8Text: a JSON string
  kInteger,     // signed 32-bit integer: a JSON number
  kModTime,     // TModTime, a TTimeLog stamped on every server-side write
  kCreateTime,  // TCreateTime, a TTimeLog stamped on server-side adds
  kReference,   // ID of a row of another (or the same) table, unsigned 32-bit
  kVariant,     // any JSON value, null when unset
  kBlob         // TRawBlob: bytes, written as U+FFF0 + Base64
};

// How a kind is kept in a table store: every integer-like kind as int64_t,
// text and BLOB bytes as std::string, variants as JSON values.
enum class TFieldStorage : uint8_t { kInteger, kText, kVariant };

inline TFieldStorage StorageOf(TSQLFieldKind kind) {
  switch (kind) {
    case TSQLFieldKind::kText:
    case TSQLFieldKind::kBlob:
      return TFieldStorage::kText;
    case TSQLFieldKind::kVariant:
      return TFieldStorage::kVariant;
    default:
      return TFieldStorage::kInteger;
  }
}

// Field index constants used wherever a column is named: the row ID is not a
// field but may be selected or matched as "ID" / "RowID".
inline constexpr int kNoField = -1;
inline constexpr int kRowIDField = -2;

struct TSQLFieldInfo {
  std::string fName;
  TSQLFieldKind fKind = TSQLFieldKind::kText;
  int fWidth = 0;               // declared width of a text; metadata only
  bool fUnique = false;         // kept distinct (ignoring case) by the store
  std::string fReferenceTable;  // kReference: the table the ID points into
  // Attached when the model is built; run only by FilterAndValidate.
  std::vector<std::shared_ptr<const TSynFilter>> fFilters;
  std::vector<std::shared_ptr<const TSynValidate>> fValidators;

  TFieldStorage Storage() const { return StorageOf(fKind); }
  // BLOB fields are left out of ordinary reads and lists.
  bool IsSimple() const { return fKind != TSQLFieldKind::kBlob; }
};

}  // namespace model

#endif  // VELMARIN_MODEL_FIELD_INFO_H_
