// TMemoryRestServer: a router over the memory engine, the two in one, for
// callers that want the tables over REST and nothing else (tests, benches,
// fuzz targets). The service's own server composes its engine instead
// (server/orm_server.h).
//
// Thread-safety: as its two parts. The engine goes before the router, so
// its last save still runs under the router's write lock.
#ifndef VELMARIN_STORE_MEMORY_REST_SERVER_H_
#define VELMARIN_STORE_MEMORY_REST_SERVER_H_

#include <memory>
#include <string>
#include <utility>

#include "rest/rest_server.h"
#include "store/rest_server_full_memory.h"

namespace model {

class TMemoryRestServer : public rest::TRestServer, public TRestServerFullMemory {
 public:
  // As TRestServerFullMemory's; `class_name` names the router.
  TMemoryRestServer(std::string class_name, std::unique_ptr<TSQLModel> model, std::string data_file_name,
                    const base::TFileOps& file_ops = base::SystemFileOps(),
                    journal::TJournalSettings journal = {journal::TDurability::kFlush})
      // The router's arguments are read from the model before the engine
      // takes it.
      : rest::TRestServer(std::move(class_name), model->Root(), model->TableNames()),
        TRestServerFullMemory(*this, std::move(model), std::move(data_file_name), file_ops, journal) {}
};

}  // namespace model

#endif  // VELMARIN_STORE_MEMORY_REST_SERVER_H_
