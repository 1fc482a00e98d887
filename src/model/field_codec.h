// The JSON forms of field values: how a value received in JSON (a request
// body, a data file, a batch item) becomes the stored value of a field, and
// how a stored value is written back. One place for these rules keeps the
// REST replies and the data file byte-for-byte consistent.
//
// Pure functions, thread-safe; never throw (except std::bad_alloc).
#ifndef VELMARIN_MODEL_FIELD_CODEC_H_
#define VELMARIN_MODEL_FIELD_CODEC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"
#include "model/field_info.h"

namespace model {

// The character U+FFF0 in UTF-8, which marks Base64-encoded BLOB text.
inline constexpr std::string_view kBlobMarker = "\xEF\xBF\xB0";

// Input rules, by storage class.
//
// Integer-like kinds: a JSON integer is taken as is; any other value through
// its text, of which the leading decimal digits (with an optional '-') count;
// no digits give 0. The result is then narrowed to the kind: a 32-bit integer
// keeps the low 32 bits as signed, a reference as unsigned; time stamps keep
// all 64 bits. Digits beyond the range wrap rather than fail, so a huge
// number never stops a load.
int64_t IntegerFromJson(TSQLFieldKind kind, const json::TValue& value);
// A JSON integer narrowed to `kind` as IntegerFromJson does.
int64_t NarrowInteger(TSQLFieldKind kind, int64_t value);
int64_t IntegerFromText(TSQLFieldKind kind, std::string_view text);
// Text: a string as is; null as ""; numbers and booleans as their JSON text;
// objects and arrays as their compact JSON.
std::string TextFromJson(json::TValue&& value);
// BLOB: X'hex' gives the decoded bytes; U+FFF0 followed by valid Base64 the
// decoded bytes; any other text the bytes themselves; null gives no bytes.
std::string BlobFromJson(json::TValue&& value);
std::string BlobFromText(std::string_view text);
// Variant: an empty string gives null; a string whose text after leading
// blanks starts with '[' or '{' and is a whole JSON value gives that value;
// anything else is kept as given.
json::TValue VariantFromJson(json::TValue&& value);

// The text of a value as a WHERE comparison or a validator sees it: strings
// as they are, null as "", other values as their compact JSON.
std::string VariantAsText(const json::TValue& value);

// Output rules.
void AppendBlobJson(std::string& out, std::string_view bytes);        // null or "\uFFF0<base64>"
void AppendVariantJson(std::string& out, const json::TValue* value);  // nullptr: null

}  // namespace model

#endif  // VELMARIN_MODEL_FIELD_CODEC_H_
