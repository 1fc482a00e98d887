// What the schema asks of whoever keeps its records, without knowing it:
// a clock for the time stamp fields, a row lookup for the uniqueness
// validator and an add for a table's initial rows. The store's server
// provides all three; tests may provide their own.
#ifndef VELMARIN_MODEL_STORE_ACCESS_H_
#define VELMARIN_MODEL_STORE_ACCESS_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/time_log.h"

namespace model {

class TSQLRecord;
class TSQLRecordClass;

// The time stamp written into TModTime and TCreateTime fields.
class TServerClock {
 public:
  virtual ~TServerClock() = default;
  virtual base::TTimeLog GetServerTimestamp() = 0;
};

// Looks up stored rows by value. Safe from any thread.
class TRowLookup {
 public:
  virtual ~TRowLookup() = default;
  // The ID of the first row of `record_class`'s table whose field `field`
  // holds `value`; 0 when none does or the table is not stored.
  virtual int64_t FindFirstID(const TSQLRecordClass& record_class, int field, std::string_view value) const = 0;
};

// Adds a record object to its table and returns its new ID (0 when refused).
using TAddRecord = std::function<int64_t(TSQLRecord& record)>;

}  // namespace model

#endif  // VELMARIN_MODEL_STORE_ACCESS_H_
