// Reads the JSON value of one table of the data file into rows, in either
// table form:
//   expanded  [{"RowID":1,"Name":"PostIt"},...]: the member names of the
//             first object name the columns; later objects are read by
//             position (names not compared); a shorter object leaves its
//             last columns null, a longer one makes the table unreadable;
//   columns   {"fieldCount":N,"values":[N names, row values...],"rowCount":R}.
// One column must be named ID or RowID (any case). Rows out of ID order are
// sorted; a repeated ID or one of 0 or less makes the table unreadable.
// Columns naming a field (any case) set it by the field's input rules;
// other columns are ignored.
//
// The common case (the expanded form as this system writes it) is read in
// one pass straight into the columns; anything unusual is parsed as a JSON
// document first. Nesting is bounded by the JSON reader, so hostile input
// cannot exhaust the stack. Pure function over its arguments, thread-safe.
#ifndef VELMARIN_STORE_TABLE_LOADER_H_
#define VELMARIN_STORE_TABLE_LOADER_H_

#include <cstddef>
#include <string_view>

#include "store/table_rows.h"

namespace store {

// Lets a loader give back the memory of text it has read (a large data
// file) and ask for it again when it has to read that text once more.
class TTextWindow {
 public:
  virtual ~TTextWindow() = default;
  // The bytes before `upto` are not needed unless Restore asks for them.
  virtual void Release(const char* upto) = 0;
  // Makes the bytes from `from` on readable again; false when they cannot
  // be had back (the text must then be treated as unreadable).
  [[nodiscard]] virtual bool Restore(const char* from) = 0;
};

enum class TTableLoadResult : uint8_t {
  kLoaded,      // `rows` holds the table in ascending ID order
  kUnreadable,  // well-formed JSON that is not a readable table
  kMalformed    // not one well-formed JSON value: its end is unknown
};

struct TTableLoadOutcome {
  TTableLoadResult fResult = TTableLoadResult::kMalformed;
  // On kLoaded and kUnreadable: the offset just after the value.
  size_t fConsumed = 0;
  // Why the table was not loaded, in a few words ("" on kLoaded).
  std::string_view fReason;
};

// Parses the value at the start of `text` (after blanks). On kUnreadable
// and kMalformed `rows` is left empty. `window` (may be null) is told as
// reading advances; `text` must lie within its text.
TTableLoadOutcome LoadTableJson(std::string_view text, TTableRows& rows, TTextWindow* window = nullptr);

}  // namespace store

#endif  // VELMARIN_STORE_TABLE_LOADER_H_
