// TNameIndex: a few names (tables, services) and the number each stands
// for, found ignoring ASCII case. Every request looks one up, and most
// lookups miss: a mask of the names' lengths answers most misses with one
// test, and the rest is a short scan that compares lengths before bytes.
// Not meant for more than a few dozen names. Thread-compatible; const
// lookups may run side by side once filled.
#ifndef VELMARIN_BASE_NAME_INDEX_H_
#define VELMARIN_BASE_NAME_INDEX_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace base {

class TNameIndex {
 public:
  // False (and nothing added) when the name is there already.
  bool Add(std::string_view name, int value) {
    if (Find(name) >= 0) return false;
    fEntries.push_back({std::string(name), value});
    fLengths |= LengthBit(name.size());
    return true;
  }

  bool Empty() const { return fEntries.empty(); }

  // The name's number, or -1.
  int Find(std::string_view name) const {
    if ((fLengths & LengthBit(name.size())) == 0) return -1;
    for (const TEntry& entry : fEntries) {
      if (entry.fName.size() == name.size() && EqualsIgnoreCase(entry.fName, name)) return entry.fValue;
    }
    return -1;
  }

 private:
  struct TEntry {
    std::string fName;
    int fValue;
  };

  // Bit n: a name of n bytes (63: 63 or more).
  static uint64_t LengthBit(size_t size) { return uint64_t{1} << std::min<size_t>(size, 63); }

  std::vector<TEntry> fEntries;
  uint64_t fLengths = 0;
};

}  // namespace base

#endif  // VELMARIN_BASE_NAME_INDEX_H_
