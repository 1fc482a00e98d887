// The Batch service: many adds, updates and deletes in one request.
//
// Body: a JSON array (or, under /root/<Table>/Batch, an object whose one
// member is named like that table and holds the array). The array may start
// with "automaticTransactionPerRow", N and then "options", N; then come
// items, each a command and its argument:
//   "POST", {object}      add a row; result: the new ID, 0 when refused
//   "SIMPLE", [values]    add a row from the values of all simple fields
//   "PUT", {"ID":n,...}   change row n; result 200, or 304 when not changed
//   "DELETE", n           delete row n and reset references to it; 200 / 304
// A command may end with "@Table" to name its table; commands are known by
// their beginning, ignoring case. Options bit 32 makes a failed item break
// the batch. The reply is ["OK"] when every item gave 200, else the array
// of all results. A break answers 500 with the error reply "did break <T>
// BATCH process" and the exception that says why; items before the break
// stay applied: nothing is undone.
//
// Thread-safety: runs under the router's write lock (the router guarantees
// it); store operations take their table locks.
#ifndef VELMARIN_RESOURCES_BATCH_H_
#define VELMARIN_RESOURCES_BATCH_H_

#include <cstdint>
#include <string>

#include "rest/exceptions.h"
#include "rest/uri_context.h"
#include "store/table_store.h"

namespace resources {

// Options bit: an item whose result is a failure breaks the batch.
inline constexpr int64_t kBatchBreakOnFailure = 32;

// Why a batch broke; its message is one of the "%.EngineBatchSend..." texts.
class EBatchException : public rest::ERestException {
 public:
  explicit EBatchException(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : rest::ERestException("EBatchException", message, where) {}
};

// Runs the batch in ctxt's body and writes the reply into ctxt.
void EngineBatchSend(store::TStoreServer& server, rest::TRestServerURIContext& ctxt);

}  // namespace resources

#endif  // VELMARIN_RESOURCES_BATCH_H_
