/*
 * Builds the read-only description of a record class that the rest of the model looks things up
 * in. The constructor does most of the work: it derives the table name, refuses unusable field
 * lists and sorts field positions into the simple, BLOB and unique lists. Those lists hold
 * positions in the field vector, not copies, so the vector must keep its order afterwards. Lookups
 * by class or field name scan linearly and ignore case.
 */
#include "model/record_class.h"

#include <array>

#include "base/text.h"
#include "model/model_errors.h"

namespace model {
namespace {

// Names that would make a field unusable in the statements the stores
// answer, or that clash with the row ID.
constexpr std::array<std::string_view, 7> kForbiddenFieldNames = {"ID", "RowID", "from", "where", "group", "in", "as"};

}  // namespace

std::string TableNameFromClassName(std::string_view class_name) {
  // The longest prefix is tried first. "TSQLRecordPeople" gives "People", but "TSQLRecord" itself
  // is exactly ten long, fails this test and becomes "Record" through the next one.
  if (class_name.size() > 10 && base::StartsWithIgnoreCase(class_name, "TSQLRecord")) {
    return std::string(class_name.substr(10));
  }
  if (class_name.size() >= 5 && base::StartsWithIgnoreCase(class_name, "TSQL")) {
    return std::string(class_name.substr(4));
  }
  if (!class_name.empty() && class_name[0] == 'T') return std::string(class_name.substr(1));
  return std::string(class_name);
}

TSQLRecordClass::TSQLRecordClass(std::string class_name, std::vector<std::string> ancestors,
                                 std::vector<TSQLFieldInfo> fields, TInitializeTable initialize_table)
    : fClassName(std::move(class_name)),
      fTableName(TableNameFromClassName(fClassName)),
      fAncestors(std::move(ancestors)),
      fFields(std::move(fields)),
      fInitializeTable(initialize_table) {
  // Checked before the name loops, so the pairwise duplicate search below stays small: 64 fields
  // need at most 2016 comparisons.
  if (fFields.size() > kMaxFields) {
    throw EModelException(fClassName + " has too many fields (" + std::to_string(fFields.size()) + ")");
  }
  for (size_t i = 0; i < fFields.size(); ++i) {
    const std::string& name = fFields[i].fName;
    for (std::string_view forbidden : kForbiddenFieldNames) {
      if (base::EqualsIgnoreCase(name, forbidden)) {
        throw EModelException(fClassName + "." + name + " field name is not allowed");
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (base::EqualsIgnoreCase(fFields[j].fName, name)) {
        throw EModelException(fClassName + "." + name + " field is declared twice");
      }
    }
    int index = static_cast<int>(i);
    // A field goes into exactly one of the simple and BLOB lists, and may be in the unique list as
    // well. Walking the fields in order keeps all three lists ascending.
    if (fFields[i].IsSimple()) {
      fSimpleFields.push_back(index);
    } else {
      fBlobFields.push_back(index);
    }
    if (fFields[i].fUnique) fUniqueFields.push_back(index);
  }
}

bool TSQLRecordClass::InheritsFrom(std::string_view class_name) const {
  if (base::EqualsIgnoreCase(fClassName, class_name)) return true;
  for (const std::string& ancestor : fAncestors) {
    if (base::EqualsIgnoreCase(ancestor, class_name)) return true;
  }
  return false;
}

int TSQLRecordClass::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fFields.size(); ++i) {
    if (base::EqualsIgnoreCase(fFields[i].fName, name)) return static_cast<int>(i);
  }
  return kNoField;
}

int TSQLRecordClass::FieldIndexOrID(std::string_view name) const {
  // These two names cannot hide a real field, because the constructor refuses fields called ID or
  // RowID.
  if (base::EqualsIgnoreCase(name, "ID") || base::EqualsIgnoreCase(name, "RowID")) return kRowIDField;
  return FieldIndex(name);
}

std::vector<std::string> TSQLRecordClass::SimpleFieldNames() const {
  std::vector<std::string> names;
  names.reserve(fSimpleFields.size());
  for (int field : fSimpleFields) names.push_back(Field(field).fName);
  return names;
}

// The index must be a real field position, not kNoField or kRowIDField. Filters stay in the order
// they were added.
void TSQLRecordClass::AddFilter(int field, std::shared_ptr<const TSynFilter> filter) {
  fFields[static_cast<size_t>(field)].fFilters.push_back(std::move(filter));
}

void TSQLRecordClass::AddValidator(int field, std::shared_ptr<const TSynValidate> validator) {
  fFields[static_cast<size_t>(field)].fValidators.push_back(std::move(validator));
}

void TSQLRecordClass::InitializeTable(const TAddRecord& add) const {
  if (fInitializeTable != nullptr) fInitializeTable(add, *this);
}

}  // namespace model
