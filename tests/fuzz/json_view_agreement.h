// Whether a value read in place (json::TValueView) answers every look-up as
// the tree that ParseValue builds from the same text: the same kind and
// emptiness, the first member's value or item, and for every member name
// the first member of that name. Shared by the reader's fuzz target and its
// randomised test.
#ifndef VELMARIN_TESTS_FUZZ_JSON_VIEW_AGREEMENT_H_
#define VELMARIN_TESTS_FUZZ_JSON_VIEW_AGREEMENT_H_

#include <optional>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

inline bool ViewAgrees(const json::TValueView& view, const json::TValue& value) {
  if (view.Kind() != value.Kind()) return false;
  const std::optional<json::TValue> own = json::ParseValue(view.Text());
  if (!own || !(*own == value)) return false;
  if (value.IsObject()) {
    const json::TObject& members = value.AsObject();
    if (view.IsEmpty() != members.empty()) return false;
    const std::optional<json::TValueView> first = view.First();
    if (first.has_value() == members.empty()) return false;
    if (first && !ViewAgrees(*first, members.front().second)) return false;
    for (const json::TMember& member : members) {
      const std::optional<json::TValueView> found = view.Find(member.first);
      const json::TValue* expected = value.Find(member.first);
      if (!found || expected == nullptr || !ViewAgrees(*found, *expected)) return false;
    }
    // A name the text rarely holds: found in place exactly when the tree
    // has it (a fuzzed text may).
    constexpr std::string_view kRareName = "\x01 no such member";
    return view.Find(kRareName).has_value() == (value.Find(kRareName) != nullptr);
  }
  if (view.Find("a").has_value()) return false;
  if (value.IsArray()) {
    const json::TArray& items = value.AsArray();
    if (view.IsEmpty() != items.empty()) return false;
    const std::optional<json::TValueView> first = view.First();
    if (first.has_value() == items.empty()) return false;
    return !first || ViewAgrees(*first, items.front());
  }
  return !view.IsEmpty() && !view.First().has_value();
}

#endif  // VELMARIN_TESTS_FUZZ_JSON_VIEW_AGREEMENT_H_
