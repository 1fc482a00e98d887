// TSQLRecord: one row detached from any store (a "record object"): its
// class, its ID and one value per field. Used to build a row from JSON
// before it is stored, to copy a row out of a store, by the server's own
// Add, and to run the declared filters and validators.
//
// A plain value type, not thread-safe; the class description it points to
// must outlive it (the model outlives every record).
#ifndef VELMARIN_MODEL_RECORD_H_
#define VELMARIN_MODEL_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/record_class.h"
#include "model/store_access.h"

namespace model {

// The value of one field; which member counts depends on the field's
// storage class (TFieldStorage).
struct TFieldValue {
  int64_t fInteger = 0;   // kInteger storage
  std::string fText;      // kText storage: text, or BLOB bytes
  json::TValue fVariant;  // kVariant storage
  bool operator==(const TFieldValue&) const = default;
};

enum class TSQLOccasion : uint8_t { soInsert, soUpdate };

class TSQLRecord {
 public:
  explicit TSQLRecord(const TSQLRecordClass& record_class);

  const TSQLRecordClass& RecordClass() const { return *fClass; }
  int64_t ID() const { return fID; }
  void SetID(int64_t id) { fID = id; }

  TFieldValue& Value(int field) { return fValues[static_cast<size_t>(field)]; }
  const TFieldValue& Value(int field) const { return fValues[static_cast<size_t>(field)]; }

  // Sets one field from a JSON value by the input rules of its kind.
  void SetFieldFromJson(int field, json::TValue&& value);
  // Sets the field named `name` (ignoring case) from a JSON value; false
  // when no field has that name.
  bool SetFieldFromJson(std::string_view name, json::TValue&& value);

  // Applies the members of a JSON object: a member naming a field (any
  // case) sets it; "ID"/"RowID" and unknown members are ignored. Returns the
  // value of the first "ID"/"RowID" member read as an integer (0 when there
  // is none or it is not a number). Does nothing for a non-object.
  int64_t FillFromJson(json::TValue&& object);

  // The row as one JSON object: "RowID" first when `with_id`, then the
  // simple fields (or all fields when `with_blobs`) in field order.
  std::string GetJSONValues(bool with_id, bool with_blobs) const;

  // Stamps the time fields with the clock's time stamp: on soInsert every
  // TModTime and TCreateTime field, on soUpdate the TModTime fields only.
  void ComputeFieldsBeforeWrite(TServerClock& clock, TSQLOccasion occasion);

  // Runs every field's filters, then its validators, in field order, and
  // stops at the first failure. On failure returns false with `message` set
  // to "\"<field>\": <validator message>"; on success `message` is empty.
  // `rows` (may be null) lets TValidateUniqueField look up existing rows.
  bool FilterAndValidate(const TRowLookup* rows, std::string& message);

  bool operator==(const TSQLRecord& other) const {
    return fClass == other.fClass && fID == other.fID && fValues == other.fValues;
  }

 private:
  const TSQLRecordClass* fClass;
  int64_t fID = 0;
  std::vector<TFieldValue> fValues;
};

// The text a filter or validator sees for one field of `record`.
std::string FieldText(const TSQLRecord& record, int field);

}  // namespace model

#endif  // VELMARIN_MODEL_RECORD_H_
