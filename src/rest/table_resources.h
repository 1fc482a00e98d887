// The seam through which the data model publishes its tables over REST.
// The router decodes the path (table, ID, field) with the table names it
// was built with and hands every table request, and every request that
// names neither a table nor a service, to the registered TTableResources.
// Without one, the answers for requests without a table apply
// (AnswerWithoutTable).
//
// Implementations must be thread-safe: ExecuteRead runs concurrently on any
// worker thread; ExecuteWrite and Batch run under the router's write lock.
// The transaction verbs (BEGIN, END, ABORT) are the router's own.
#ifndef VELMARIN_REST_TABLE_RESOURCES_H_
#define VELMARIN_REST_TABLE_RESOURCES_H_

#include "rest/uri_context.h"

namespace rest {

class TTableResources {
 public:
  virtual ~TTableResources() = default;
  // GET, LOCK, UNLOCK and STATE, without the write lock.
  virtual void ExecuteRead(TRestServerURIContext& ctxt) = 0;
  // Every other verb, under the write lock.
  virtual void ExecuteWrite(TRestServerURIContext& ctxt) = 0;
  // The Batch service (POST/PUT), under the write lock.
  virtual void Batch(TRestServerURIContext& ctxt) = 0;
};

// The answers to a request that names neither a table nor a service and
// carries no SQL statement: GET 400, POST/LOCK/HEAD and other verbs 400,
// PUT/DELETE 403, UNLOCK 405, STATE 200 empty. BEGIN, END and ABORT never
// come here: the router answers them under its write lock.
void AnswerWithoutTable(TRestServerURIContext& ctxt);

}  // namespace rest

#endif  // VELMARIN_REST_TABLE_RESOURCES_H_
