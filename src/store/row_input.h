// How a table store reads the values a client sends: the row of a body in
// the column form, and the values of a field update given as URI text.
// Shared by every engine, so that each reads them alike. Pure functions.
#ifndef VELMARIN_STORE_ROW_INPUT_H_
#define VELMARIN_STORE_ROW_INPUT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace store {

// A value written in double quotes loses them; a doubled quote inside
// stands for one. `quoted` tells whether it was quoted.
std::string Unquote(std::string_view value, bool& quoted);

// The JSON value a field is set from when the value comes as URI text: a
// quoted value or any non-number is a string; a bare whole number is a
// number (which only matters for a variant field).
json::TValue ValueFromText(std::string text, bool quoted);

// The column form {"fieldCount":N,"values":[N names, then N values a
// row],"rowCount":R} (member names in any case), as its one reader finds it
// in `object`: false unless fieldCount is an integer and values an array.
// The pointers point into `object`; rowCount is null when absent. What the
// counts must satisfy is the caller's: a data file is strict, an add lenient.
struct TColumnForm {
  int64_t fColumns = 0;
  const json::TValue* fRowCount = nullptr;
  json::TArray* fValues = nullptr;
};
bool FindColumnForm(json::TValue& object, TColumnForm& form);

// The column form as the object of its first row; any other value is
// returned unchanged.
json::TValue FirstRowOfColumnForm(json::TValue&& body);

// The trace line of an add refused for a duplicate unique value of `field`:
// `added` and, when the add forced an ID below the highest, `holder` (the
// row holding the value) as "Class(ID)".
void LogDuplicatedField(std::string_view field, const std::string& added, const std::string* holder);

// Raises the ERestStorageException of an add that forces the ID `id` of a
// row that exists; every engine raises it here, so that the error reply
// (which names the place of the raise) is the same whatever the engine.
[[noreturn]] void RaiseForcedIDExists(std::string_view store_class, std::string_view record_class, int64_t id);

}  // namespace store

#endif  // VELMARIN_STORE_ROW_INPUT_H_
