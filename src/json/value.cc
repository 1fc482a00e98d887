/*
 * Looks up object members by linear scan in input order, without an index.
 */
#include "json/value.h"

#include "base/text.h"

namespace json {

const TValue* TValue::Find(std::string_view name) const {
  if (!IsObject()) return nullptr;
  for (const TMember& member : AsObject()) {
    // Points into the member vector, so adding members can leave it dangling.
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

const TValue* TValue::FindIgnoreCase(std::string_view name) const {
  if (!IsObject()) return nullptr;
  for (const TMember& member : AsObject()) {
    // With "ID" stored before "id", searching for "id" returns "ID".
    if (base::EqualsIgnoreCase(member.first, name)) return &member.second;
  }
  return nullptr;
}

}  // namespace json
