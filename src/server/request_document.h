// The request document of the service methods: the JSON body as an object
// document (ordered pairs, duplicates kept), an array document, or nothing
// (state none) when the body does not parse. Reads by name are
// case-sensitive and take the first match. Reads that cannot be answered
// raise EDocumentError with the messages callers know.
//
// Immutable after Parse; concurrent reads are safe.
#ifndef VELMARIN_SERVER_REQUEST_DOCUMENT_H_
#define VELMARIN_SERVER_REQUEST_DOCUMENT_H_

#include <string>
#include <string_view>

#include "json/value.h"
#include "rest/exceptions.h"

namespace server {

// Errors of the request document and of the values read from it.
class EDocumentError : public rest::ERestException {
 public:
  explicit EDocumentError(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : rest::ERestException("EDocumentError", message, where) {}
};

inline constexpr std::string_view kInvalidVariantOperation = "Invalid variant operation";

class TRequestDocument {
 public:
  enum class TState { kNone, kObject, kArray };

  // Never throws. Bytes 0x01..0x20 before the value are skipped; "{" or
  // "[" start a document (state none when not well-formed); the word null
  // in any case gives an empty object; anything else gives state none.
  // Whatever follows the value is ignored.
  static TRequestDocument Parse(std::string_view body);

  TState State() const { return fState; }
  const json::TValue& Root() const { return fRoot; }

  // The first pair named exactly `name`; null when none (or when the
  // document is empty). Throws EDocumentError for state none ("Invalid
  // variant operation") and for a non-empty array. The value lives as long
  // as the document.
  const json::TValue& Read(std::string_view name) const;

  // The same rules applied to a value taken from a document: a nested
  // object or array is read like a document; any other value raises
  // "Invalid variant operation".
  static const json::TValue& ReadFrom(const json::TValue& document, std::string_view name);

 private:
  TState fState = TState::kNone;
  json::TValue fRoot;
};

// True for null and for a string of length zero.
bool IsEmptyOrNull(const json::TValue& value);
// Empty when IsEmptyOrNull; a string as is; an integer in decimal; a
// nested document as compact JSON; a float as written; "true"/"false".
std::string GetStringValue(const json::TValue& value);
// The value as text in an 8-bit code page: each character below U+0100
// becomes that byte, any other becomes '?'. Never throws.
std::string GetBLOBValue(const json::TValue& value);

}  // namespace server

#endif  // VELMARIN_SERVER_REQUEST_DOCUMENT_H_
