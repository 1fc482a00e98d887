// TTableRest: the model's tables as REST resources, installed in the router
// with SetTableResources. It answers every request that names a table (or
// neither a table nor a service) and runs the Batch service:
//   GET    /root/T[?select,where,sort,dir,startIndex,results]  list (EngineList)
//   GET    /root/T/ID               one row          GET /root/T/ID/Blob  bytes
//   POST   /root/T                  add: 201 + "Location: <T as written>/<ID>"
//   PUT    /root/T/ID               change           PUT /root/T/ID/Blob  bytes
//   PUT    /root/T?setname=&set=&wherename=&where=   one field in matching rows
//   DELETE /root/T/ID, /root/T?where=   delete, then reset references to the rows
//   LOCK / UNLOCK /root/T/ID        row marks;       STATE: 200
//   (BEGIN / END / ABORT are answered by the router itself)
//   GET    /root?sql= (or the statement as body)      the statement's table
// Failures answer with the router's error reply and the status of each case;
// an exception of a store (a forced ID that exists) travels to the router,
// which answers 500.
//
// Thread-safety: ExecuteRead runs on any worker thread at once and takes
// only table locks; ExecuteWrite and Batch must run under the router's
// write lock (the router guarantees it). The server must outlive this
// object; this object must outlive its installation in the server.
#ifndef VELMARIN_RESOURCES_TABLE_REST_H_
#define VELMARIN_RESOURCES_TABLE_REST_H_

#include "rest/table_resources.h"
#include "store/table_store.h"

namespace resources {

class TTableRest : public rest::TTableResources {
 public:
  explicit TTableRest(store::TStoreServer& server) : fServer(server) {}
  TTableRest(const TTableRest&) = delete;
  TTableRest& operator=(const TTableRest&) = delete;

  void ExecuteRead(rest::TRestServerURIContext& ctxt) override;
  void ExecuteWrite(rest::TRestServerURIContext& ctxt) override;
  void Batch(rest::TRestServerURIContext& ctxt) override;

 private:
  void List(rest::TRestServerURIContext& ctxt, store::TTableStore& store);
  void Retrieve(rest::TRestServerURIContext& ctxt, store::TTableStore& store);
  void RetrieveBlob(rest::TRestServerURIContext& ctxt, store::TTableStore& store);
  void Lock(rest::TRestServerURIContext& ctxt, store::TTableStore& store);
  void RootStatement(rest::TRestServerURIContext& ctxt);
  void Add(rest::TRestServerURIContext& ctxt, store::TTableStore& store);
  void Put(rest::TRestServerURIContext& ctxt, store::TTableStore& store);
  void Delete(rest::TRestServerURIContext& ctxt);

  store::TStoreServer& fServer;
};

}  // namespace resources

#endif  // VELMARIN_RESOURCES_TABLE_REST_H_
