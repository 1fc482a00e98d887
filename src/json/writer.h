// Compact JSON writing for every reply and for the data file. Strings are
// escaped as base/json_escape.h says and no other way. Thread-safe (no
// shared state).
#ifndef VELMARIN_JSON_WRITER_H_
#define VELMARIN_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_escape.h"
#include "json/value.h"

namespace json {

// Appends `text` escaped, without the surrounding quotes.
inline void AppendEscaped(std::string& out, std::string_view text) { base::AppendJsonEscaped(out, text); }
// Appends `text` escaped between double quotes.
void AppendQuoted(std::string& out, std::string_view text);
// Appends the decimal form of `value`.
void AppendInteger(std::string& out, int64_t value);
// Appends `value` as compact JSON (no white space). Floats are written with
// the text they were read with; objects keep member order and duplicates.
void AppendValue(std::string& out, const TValue& value);
// Convenience: the compact JSON text of `value`.
std::string ToJson(const TValue& value);

}  // namespace json

#endif  // VELMARIN_JSON_WRITER_H_
