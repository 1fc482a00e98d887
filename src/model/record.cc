/*
 * Turns JSON into typed field values and back, and prepares a row before it is stored. Input goes
 * through SetFieldFromJson, which picks a conversion by the field's storage class; GetJSONValues
 * makes the same choice for output, and FieldText gives filters and validators a plain text view.
 * The record class drives every loop, so values are matched to fields purely by index. Nothing
 * here calls the stamping or validation steps, so a caller that needs them has to run them before
 * storing the record.
 */
#include "model/record.h"

#include "base/text.h"
#include "json/writer.h"
#include "model/field_codec.h"
#include "model/validators.h"

namespace model {

// The value list is sized once, one entry per field; Value does no range check, so indexes must
// stay within 0 to FieldCount() - 1.
TSQLRecord::TSQLRecord(const TSQLRecordClass& record_class)
    : fClass(&record_class), fValues(static_cast<size_t>(record_class.FieldCount())) {}

void TSQLRecord::SetFieldFromJson(int field, json::TValue&& value) {
  const TSQLFieldInfo& info = fClass->Field(field);
  TFieldValue& target = Value(field);
  // Only the member for the field's storage class is written. Record equality compares all three
  // members, so a leftover in an unused one would make equal rows differ.
  switch (info.Storage()) {
    case TFieldStorage::kInteger:
      target.fInteger = IntegerFromJson(info.fKind, value);
      break;
    case TFieldStorage::kText:
      target.fText =
          info.fKind == TSQLFieldKind::kBlob ? BlobFromJson(std::move(value)) : TextFromJson(std::move(value));
      break;
    case TFieldStorage::kVariant:
      target.fVariant = VariantFromJson(std::move(value));
      break;
  }
}

bool TSQLRecord::SetFieldFromJson(std::string_view name, json::TValue&& value) {
  int field = fClass->FieldIndex(name);
  // Returning before the move leaves the caller's value intact when the name is unknown.
  if (field == kNoField) return false;
  SetFieldFromJson(field, std::move(value));
  return true;
}

int64_t TSQLRecord::FillFromJson(json::TValue&& object) {
  if (!object.IsObject()) return 0;
  int64_t id = 0;
  bool id_seen = false;
  for (json::TMember& member : object.AsObject()) {
    int field = fClass->FieldIndexOrID(member.first);
    if (field == kRowIDField) {
      // The first ID member wins even when it is 0: {"ID":0,"RowID":9} returns 0. For an ordinary
      // field given twice, the last member wins.
      if (!id_seen) {
        id_seen = true;
        // kCreateTime is used for its 64-bit range; kReference would cut the ID to 32 bits.
        id = IntegerFromJson(TSQLFieldKind::kCreateTime, member.second);
      }
    } else if (field != kNoField) {
      SetFieldFromJson(field, std::move(member.second));
    }
  }
  return id;
}

std::string TSQLRecord::GetJSONValues(bool with_id, bool with_blobs) const {
  std::string out;
  out.push_back('{');
  bool first = true;
  if (with_id) {
    out += "\"RowID\":";
    json::AppendInteger(out, fID);
    first = false;
  }
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    const TSQLFieldInfo& info = fClass->Field(field);
    if (!with_blobs && !info.IsSimple()) continue;
    // The comma depends on what was written, not on the index, because the ID may be absent and
    // leading BLOB fields skipped.
    if (!first) out.push_back(',');
    first = false;
    json::AppendQuoted(out, info.fName);
    out.push_back(':');
    const TFieldValue& value = Value(field);
    switch (info.Storage()) {
      case TFieldStorage::kInteger:
        json::AppendInteger(out, value.fInteger);
        break;
      case TFieldStorage::kText:
        if (info.fKind == TSQLFieldKind::kBlob) {
          AppendBlobJson(out, value.fText);
        } else {
          json::AppendQuoted(out, value.fText);
        }
        break;
      case TFieldStorage::kVariant:
        json::AppendValue(out, value.fVariant);
        break;
    }
  }
  out.push_back('}');
  return out;
}

void TSQLRecord::ComputeFieldsBeforeWrite(TServerClock& clock, TSQLOccasion occasion) {
  bool has_stamp = false;
  for (const TSQLFieldInfo& info : fClass->Fields()) {
    if (info.fKind == TSQLFieldKind::kModTime || info.fKind == TSQLFieldKind::kCreateTime) has_stamp = true;
  }
  if (!has_stamp) return;
  // One reading serves all stamp fields, so creation and modification times are identical on an
  // insert.
  const base::TTimeLog now = clock.GetServerTimestamp();
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    TSQLFieldKind kind = fClass->Field(field).fKind;
    if (kind == TSQLFieldKind::kModTime || (kind == TSQLFieldKind::kCreateTime && occasion == TSQLOccasion::soInsert)) {
      Value(field).fInteger = now;
    }
  }
}

std::string FieldText(const TSQLRecord& record, int field) {
  const TSQLFieldInfo& info = record.RecordClass().Field(field);
  const TFieldValue& value = record.Value(field);
  switch (info.Storage()) {
    case TFieldStorage::kInteger:
      return std::to_string(value.fInteger);
    case TFieldStorage::kText:
      return value.fText;
    case TFieldStorage::kVariant:
      return VariantAsText(value.fVariant);
  }
  return std::string();
}

bool TSQLRecord::FilterAndValidate(const TRowLookup* rows, std::string& message) {
  message.clear();
  // All filters finish before any validator runs, so a validator that looks at other fields
  // through the context sees filtered values. Filtered values stay in the record even if
  // validation then fails.
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    const TSQLFieldInfo& info = fClass->Field(field);
    if (info.fFilters.empty()) continue;
    std::string text = FieldText(*this, field);
    std::string filtered = text;
    for (const auto& filter : info.fFilters) filter->Process(filtered);
    // Writing back only on a change keeps variant types: a variant number 5 would otherwise return
    // as the string "5".
    if (filtered != text) SetFieldFromJson(field, json::TValue::String(std::move(filtered)));
  }
  for (int field = 0; field < fClass->FieldCount(); ++field) {
    const TSQLFieldInfo& info = fClass->Field(field);
    if (info.fValidators.empty()) continue;
    std::string text = FieldText(*this, field);
    TValidateContext context{rows, this, field};
    for (const auto& validator : info.fValidators) {
      std::string failure;
      if (validator->Process(text, failure, context)) continue;
      if (failure.empty()) failure = base::FormatPercent("\"%\" rule failed", {validator->DisplayName()});
      message = base::FormatPercent("\"%\": %", {info.fName, failure});
      return false;
    }
  }
  return true;
}

}  // namespace model
