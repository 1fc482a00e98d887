// Fuzz target: the data-file loader. Whatever the file holds, the load
// ends with a report that stays inside the text, and what it loaded is
// written in a form that loads again completely and writes back the same
// bytes (the file never degrades from one start to the next).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_require.h"
#include "model/data_model.h"
#include "server/memory_rest_server.h"
#include "store/data_file.h"

namespace {

// A server without a data file: nothing is read or written at its start
// and stop, the stores are filled only by the loads below.
server::TMemoryRestServer& Server() {
  static auto* server = new server::TMemoryRestServer("TORMServer", model::DataModel("root"), "");
  return *server;
}

store::TDataFileLoadReport Load(std::string_view text) {
  server::TMemoryRestServer& server = Server();
  server.DropDatabase();
  return store::LoadDataFileText(text, [&server](std::string_view name) { return server.StorageByName(name); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const store::TDataFileLoadReport report = Load(text);
  for (const store::TTableLoadEntry& entry : report.fEntries) Require(entry.fOffset <= size);
  if (report.fStopped) Require(report.fStopOffset <= size && !report.fStopReason.empty());
  (void)report.Lines("data.json");

  std::vector<store::TRestStorageInMemory*> stores;
  for (int table = 0; table < Server().StorageCount(); ++table) stores.push_back(&Server().Storage(table));
  const std::string written = store::DataFileText(stores);
  const store::TDataFileLoadReport again = Load(written);
  Require(again.Complete());
  Require(store::DataFileText(stores) == written);
  return 0;
}
