// TMemoryRestServer: a router over the memory engine, the two in one, for
// callers that want the tables over REST and nothing else (tests, benches,
// fuzz targets). The service's own server composes its engine instead
// (orm_server.h).
//
// Thread-safety: as its two parts. The engine goes before the router, so
// its last save still runs under the router's write lock.
#ifndef VELMARIN_SERVER_MEMORY_REST_SERVER_H_
#define VELMARIN_SERVER_MEMORY_REST_SERVER_H_

#include <memory>
#include <string>
#include <utility>

#include "journal/settings.h"
#include "journal/store_journal.h"
#include "rest/rest_server.h"
#include "services/builtin_services.h"
#include "store/rest_server_full_memory.h"

namespace server {

class TMemoryRestServer : public rest::TRestServer, public store::TRestServerFullMemory {
 public:
  // As TRestServerFullMemory's; `class_name` names the router. With a data
  // file, `journal` says whether writes go through the journal beside it
  // (here flush mode unless asked); a journal left there is replayed in
  // both modes.
  TMemoryRestServer(std::string class_name, std::unique_ptr<model::TSQLModel> model, std::string data_file_name,
                    const base::TFileOps& file_ops = base::SystemFileOps(),
                    journal::TJournalSettings journal = {journal::TDurability::kFlush})
      // The router's arguments are read from the model before the engine
      // takes it.
      : rest::TRestServer(std::move(class_name), model->Root(), model->TableNames(), services::RegisterBuiltinServices),
        store::TRestServerFullMemory(*this, std::move(model), std::move(data_file_name), file_ops,
                                     journal::JournalFactory(journal)) {}
};

}  // namespace server

#endif  // VELMARIN_SERVER_MEMORY_REST_SERVER_H_
